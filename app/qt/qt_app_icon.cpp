#include "app/qt/qt_app_icon.h"

#include <QApplication>

#include "app/dialog_resources.h"

// The icons are compiled into the static library quarnell_qt; nothing in a
// program refers to them by name, so the linker would leave them out unless
// they are registered explicitly. Q_INIT_RESOURCE names a global symbol and
// must be used outside any namespace.
static void RegisterIconResources() { Q_INIT_RESOURCE(quarnell); }

namespace quarnell {

QIcon ApplicationIcon() {
  static const bool registered = (RegisterIconResources(), true);
  (void)registered;
  QIcon icon;
  icon.addFile(":/icons/quarnell-32.png", QSize(32, 32));
  icon.addFile(":/icons/quarnell-48.png", QSize(48, 48));
  return icon;
}

// No application display name: on X11 and Wayland Qt appends it to every
// window title, and the captions are the dialogs' own texts.
void SetApplicationIdentity() {
  QApplication::setApplicationName(kApplicationName);
  QApplication::setApplicationVersion(kFileVersion);
  QApplication::setDesktopFileName("quarnell");
  QApplication::setWindowIcon(ApplicationIcon());
}

}  // namespace quarnell
