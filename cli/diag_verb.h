// quarnell-cli's diagnostics: the adapter print-out and one diagnostic
// command on one device, with its full print-out.
#pragma once

#include <string>
#include <vector>

namespace quarnell {

int RunAdapters();
// args: the command and its arguments; device: "PORT:PATH:TARGET:LUN".
// Exit status: 0 the command completed with GOOD status, 1 the device
// answered with another status (or the probe was declined, or unit
// attentions would not clear), 2 the call was refused, 64 a usage error.
int RunDiag(const std::vector<std::string>& args, const std::string& device);
// Sends count TEST UNIT READY commands to the device and prints how long they
// took: a measure of one pass-through round trip. Exit status 1 when any
// of them did not end GOOD.
int RunBenchTur(int count, const std::string& device);

}  // namespace quarnell
