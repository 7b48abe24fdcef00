// The application's icon (icon 128), shared by the main dialog, its
// "FLASHING FIRMWARE!" picture and the About box.
#pragma once

#include <QIcon>

namespace quarnell {

QIcon ApplicationIcon();

}  // namespace quarnell
