// The console's two streams. Results (reports, JSON, completion texts) go to
// standard output; progress and the device layers' chatter go to the chatter
// stream, standard error, where every message starts on a line of its own: a
// progress bar drawn in place, or a line the device layers left without its
// end, is ended before anything else is written. --quiet sends the chatter
// nowhere; warnings and errors still reach standard error.
#pragma once

#include <cstdio>
#include <string>

namespace quarnell {

// The chatter stream (a stream over standard error, or one that drops
// everything when quiet). The same stream for the whole process.
std::FILE* ChatterStream();
// Sends what was written to the chatter stream on to standard error now.
void FlushChatter();
void SetChatterQuiet(bool quiet);
bool ChatterQuiet();

// Ends a line left open on standard error; called before writing to standard
// output or an error line, so nothing runs into what came before.
void EndChatterLine();

// Draws a progress line in place ("\r" + text, no line end) on the chatter
// stream; the next other write ends it first. A text wider than the terminal
// is cut to fit, so that a redraw never wraps onto a new line.
void DrawProgressLine(const std::string& text);

// The width of the terminal standard error writes to: as the terminal says
// (it may change while the run goes on), else COLUMNS, else 80.
std::size_t ChatterColumns();

// Writes an error or warning line to standard error, quiet or not.
void PrintError(const std::string& text);

// Writes results to standard output (after ending a line left open on
// standard error) and flushes them. Every verb's results reach standard
// output through here or through FlushResults, so that a write that fails
// is explained the same way whichever verb made it.
void WriteResults(const std::string& text);
// Flushes standard output, or the stream a filter of standard output writes
// its results to (cli/terminal_text). Results that could not be written are
// an error said at the end of the run; the system's reason for the first
// write that failed is kept for it (empty while none failed, or none was
// given). Clear errno before writing results so that a write that failed is
// explained.
void FlushResults(std::FILE* stream = stdout);
std::string ResultsLostReason();

}  // namespace quarnell
