// The files the Windows dialog programs name on their command lines are
// made absolute as they are parsed, against the folder the program started
// in: a later change of the current folder (the file dialog's, say) no
// longer moves where the lab state, the history or a recording is written.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include "app/win32/win32_run_paths.h"

namespace {

std::string CurrentFolder() {
  wchar_t folder[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, folder);
  std::string out;
  for (const wchar_t* c = folder; *c != 0; ++c) out += static_cast<char>(*c);  // ASCII in the test's prefix
  if (!out.empty() && out.back() != '\\') out += '\\';
  return out;
}

std::string ParentOf(std::string folder) {
  folder.pop_back();
  return folder.substr(0, folder.rfind('\\') + 1);
}

// The same options as the lab dialog program's, parsed from words.
struct Parsed {
  std::string lab, state, history, picture, other;
};

Parsed Parse(std::vector<std::string> words) {
  CLI::App cli{"test"};
  Parsed p;
  cli.add_option("LABFILE", p.lab)->type_name("FILE");
  cli.add_option("--lab-state", p.state)->type_name("FILE");
  cli.add_option("--history", p.history)->type_name("FILE");
  cli.add_option("--screenshot", p.picture)->type_name("FILE");
  cli.add_option("--name", p.other)->type_name("TEXT");
  quarnell::win32::ResolveFileOptions(cli);
  std::vector<char*> argv{const_cast<char*>("program")};
  for (std::string& w : words) argv.push_back(w.data());
  cli.parse(static_cast<int>(argv.size()), argv.data());
  return p;
}

TEST(Win32RunPaths, FilePathsAreMadeAbsoluteAsTheyAreParsedAndOtherWordsAreLeftAsTheyAre) {
  const std::string here = CurrentFolder();
  const Parsed p = Parse({"lab.json", "--lab-state", "state.json", "--history", "..\\runs\\h.sqlite",
                          "--screenshot", "C:\\pictures\\d.bmp", "--name", "state.json"});
  EXPECT_EQ(p.lab, here + "lab.json");
  EXPECT_EQ(p.state, here + "state.json");
  EXPECT_EQ(p.history, ParentOf(here) + "runs\\h.sqlite");
  EXPECT_EQ(p.picture, "C:\\pictures\\d.bmp");
  EXPECT_EQ(p.other, "state.json");
}

TEST(Win32RunPaths, AParsedPathKeepsNamingTheStartFolderAfterTheCurrentFolderMoves) {
  const std::string start = CurrentFolder();
  const Parsed p = Parse({"--lab-state", "state.json"});
  ASSERT_TRUE(SetCurrentDirectoryW(L".."));
  const std::string later = CurrentFolder();
  SetCurrentDirectoryA(start.c_str());
  ASSERT_NE(later, start);
  EXPECT_EQ(p.state, start + "state.json");
}

TEST(Win32RunPaths, AnEmptyWordStaysEmptyForTheFileChecksToRefuse) {
  EXPECT_EQ(quarnell::win32::AbsolutePath(""), "");
  EXPECT_EQ(Parse({"--history", ""}).history, "");
}

}  // namespace
