// The files a Windows dialog program names on its command line are used long
// after start-up: the lab state is saved and a recording finished when the
// dialog ends, the history is written at each job. Each such path is made
// absolute once, as it is parsed, against the folder the program was started
// in, so that nothing that changes the process's current folder later (a
// file dialog, a library) can move where they are read or written.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace quarnell::win32 {

// path made absolute against the current folder, in UTF-8; an empty word
// stays empty (it names no file, and is refused as such), and so does a
// path the system cannot make absolute.
std::string AbsolutePath(const std::string& path);

// Gives every option of cli whose type name is FILE (positionals included)
// a transform that makes its value absolute as it is parsed, ahead of its
// checks. Call once every option has been added, before parsing.
void ResolveFileOptions(CLI::App& cli);

}  // namespace quarnell::win32
