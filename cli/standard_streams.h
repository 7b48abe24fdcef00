// The standard C++ streams for the option parser's help and errors, made
// ready only when the full parser runs. With the GNU C++ library every
// translation unit that includes <iostream> constructs the standard streams
// and the classic locale at start-up, a few thousand instructions before
// main that a listing never needs. Included before the parser's header, this
// declares the streams as <iostream> does without that start-up;
// StandardStreamsReady() then constructs them as <iostream> would have.
#pragma once

#include <version>

#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#define _GLIBCXX_IOSTREAM 1
#include <istream>
#include <ostream>

namespace std {
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
extern wistream wcin;
extern wostream wcout;
extern wostream wcerr;
extern wostream wclog;
}  // namespace std
#else
#include <iostream>
#endif

namespace quarnell {

// Constructs the standard streams once (std::ios_base::Init is how the
// library constructs them); their contents are flushed at exit.
inline void StandardStreamsReady() { static const std::ios_base::Init streams; }

}  // namespace quarnell
