#include "app/qt/qt_application_start.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace quarnell {

namespace {

// What the start needs in Qt's message handler, which takes no context.
struct Start {
  std::string program;
  std::string said;  // Qt's platform messages, in order
  std::function<void()> cleanup;
  QtMessageHandler before = nullptr;
};
Start* starting = nullptr;

void WhileStarting(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const bool platform = context.category != nullptr && std::string(context.category).rfind("qt.qpa", 0) == 0;
  if (type != QtFatalMsg) {
    // The platform's complaints are kept for the one line below; the rest
    // is Qt's usual output.
    if (platform) {
      if (!starting->said.empty()) starting->said += "; ";
      starting->said += message.toStdString();
    } else if (starting->before != nullptr) {
      starting->before(type, context, message);
    }
    return;
  }
  // The fatal message is Qt's own advice to reinstall, which would mislead.
  std::cerr << UnreachableDisplayText(starting->program, starting->said) << std::endl;
  if (starting->cleanup) starting->cleanup();
  std::fflush(nullptr);
  std::_Exit(kExitNoDisplay);
}

}  // namespace

std::string UnreachableDisplayText(const std::string& program, const std::string& qtSaid) {
  std::string named;
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    named += (named.empty() ? "" : ", ") + std::string(variable) + "=" + value;
  }
  std::string text = program + ": the display cannot be reached";
  if (!named.empty()) text += " (" + named + ")";
  if (!qtSaid.empty()) text += ": " + qtSaid;
  return text + "; quarnell-cli does the same work on a console";
}

std::unique_ptr<QApplication> StartApplication(ArgumentVector& arguments, const std::string& program,
                                               std::function<void()> cleanup) {
  Start start{program, std::string(), std::move(cleanup), nullptr};
  starting = &start;
  start.before = qInstallMessageHandler(WhileStarting);
  auto application = std::make_unique<QApplication>(arguments.argc(), arguments.argv());
  qInstallMessageHandler(start.before);
  starting = nullptr;
  return application;
}

}  // namespace quarnell
