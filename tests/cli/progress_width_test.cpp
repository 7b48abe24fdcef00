// The flash's progress bar on a terminal fits the terminal's width: each
// redraw stays on its line, in a narrow terminal as in a wide one, whether
// the terminal says its width or only COLUMNS does.

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/cli_scratch.h"

namespace {

using quarnell::testing::MakeImage;
using quarnell::testing::TempDir;

struct TerminalRun {
  int status = -1;
  std::string screen;  // what reached the terminal, as written
};

// Runs quarnell-cli with standard error on a terminal of `columns` columns
// (0: a terminal that does not say) and COLUMNS set to `columnsVariable`
// (empty: unset).
TerminalRun RunOnTerminal(const std::vector<std::string>& args, unsigned short columns,
                          const std::string& columnsVariable) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  int master = -1, slave = -1;
  TerminalRun run;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return run;
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(slave, STDERR_FILENO);
    close(master);
    if (columnsVariable.empty()) unsetenv("COLUMNS");
    else setenv("COLUMNS", columnsVariable.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(QUARNELL_CLI)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QUARNELL_CLI, argv.data());
    _exit(127);
  }
  close(slave);
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) run.screen.append(buffer, static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;  // EIO once the program has ended
  }
  close(master);
  int raw = 0;
  waitpid(child, &raw, 0);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

// The pieces of the screen between carriage returns and line ends that are
// the progress bar's drawings ("... block K of N", or "#C K/N" at its shortest).
std::vector<std::string> Drawings(const std::string& screen) {
  std::vector<std::string> drawings;
  std::string piece;
  for (char c : screen) {
    if (c == '\r' || c == '\n') {
      if (piece.find(" block ") != std::string::npos || (piece.rfind('#', 0) == 0 && piece.find('/') != std::string::npos))
        drawings.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  return drawings;
}

TEST(ProgressWidth, EveryRedrawFitsTheTerminal) {
  TempDir dir("progress");
  const std::string image = MakeImage(dir / "fw.bin", 8);
  const struct {
    unsigned short columns;
    std::string columnsVariable;
    std::size_t width;  // the terminal's width the drawings must stay within
    bool bar;           // whether there is room for the bar
    std::string counts; // how the last drawing gives the blocks sent
  } cases[] = {
      {40, "", 40, true, "8 of 8"},
      {40, "200", 40, true, "8 of 8"},  // the terminal's own word goes first
      {0, "40", 40, true, "8 of 8"},
      {0, "", 80, true, "8 of 8"},
      {0, "wide", 80, true, "8 of 8"},
      {20, "", 20, false, "8 of 8"},
      {12, "", 12, false, "#1 8/8"},
  };
  for (const auto& c : cases) {
    const TerminalRun run = RunOnTerminal({"--lab", "flash", image, "--controller", "1"}, c.columns, c.columnsVariable);
    const std::string name = std::to_string(c.columns) + " columns, COLUMNS='" + c.columnsVariable + "'";
    EXPECT_EQ(run.status, 0) << name << "\n" << run.screen;
    const std::vector<std::string> drawings = Drawings(run.screen);
    ASSERT_GE(drawings.size(), 8u) << name << "\n" << run.screen;
    for (const auto& d : drawings) EXPECT_LT(d.size(), c.width) << name << ": '" << d << "'";
    EXPECT_EQ(drawings.back().find('[') != std::string::npos, c.bar) << name << ": " << drawings.back();
    EXPECT_NE(drawings.back().find(c.counts), std::string::npos) << name << ": " << drawings.back();
  }
}

}  // namespace
