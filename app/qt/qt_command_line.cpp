/*
 * Sorts a command line into Qt's options and the program's own, checks whether a display is named,
 * and holds strings as an argc/argv pair. DisplayNamed reads the Qt half that SplitQtArguments
 * produced, so the split comes first.
 */
#include "app/qt/qt_command_line.h"

#include <cstdlib>
#include <set>

namespace quarnell {

namespace {

// QGuiApplication's and QApplication's options, as their documentation lists them.
const std::set<std::string> kQtOptionsWithValue = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "display", "geometry", "style", "stylesheet", "session", "name", "title", "visual"};
const std::set<std::string> kQtFlags = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

}  // namespace

SplitArguments SplitQtArguments(int argc, char** argv) {
  SplitArguments split;
  const std::string program = argc > 0 ? argv[0] : "";
  split.qt.push_back(program);
  split.own.push_back(program);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string name;
    // One or two dashes are treated alike. Plain words, a lone "-" and "--" leave the name empty
    // and so go to the program.
    if (arg.rfind("--", 0) == 0) name = arg.substr(2);
    else if (arg.size() > 1 && arg[0] == '-') name = arg.substr(1);
    const std::size_t equals = name.find('=');
    const std::string bare = name.substr(0, equals);
    if (!bare.empty() && kQtOptionsWithValue.count(bare) > 0) {
      split.qt.push_back(arg);
      // "-display :1" takes two arguments, while "-display=:1" already carries its value. A last
      // option without a value is passed on alone.
      if (equals == std::string::npos && i + 1 < argc) split.qt.push_back(argv[++i]);
    } else if (!bare.empty() && equals == std::string::npos && kQtFlags.count(bare) > 0) {
      split.qt.push_back(arg);
    } else {
      split.own.push_back(arg);
    }
  }
  return split;
}

bool DisplayNamed(const SplitArguments& arguments) {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(variable);
    // A variable set to an empty string counts as not set.
    if (value != nullptr && *value != '\0') return true;
  }
  for (const std::string& arg : arguments.qt)
    if (arg.rfind("-platform", 0) == 0 || arg.rfind("--platform", 0) == 0) return true;
  return false;
}

ArgumentVector::ArgumentVector(std::vector<std::string> arguments) : strings_(std::move(arguments)) {
  // The pointers lead into the buffers of strings_, so strings_ must not change after this loop.
  for (std::string& s : strings_) pointers_.push_back(s.data());
  argc_ = static_cast<int>(strings_.size());
  // C code expects argv[argc] to be null; argc_ does not count this entry.
  pointers_.push_back(nullptr);
}

}  // namespace quarnell
