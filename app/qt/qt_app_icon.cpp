#include "app/qt/qt_app_icon.h"

namespace quarnell {

QIcon ApplicationIcon() {
  QIcon icon;
  icon.addFile(":/icons/quarnell-32.png", QSize(32, 32));
  icon.addFile(":/icons/quarnell-48.png", QSize(48, 48));
  return icon;
}

}  // namespace quarnell
