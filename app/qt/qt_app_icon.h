// The application's icon (icon 128), shared by the main dialog, its
// "FLASHING FIRMWARE!" picture and the About box, and the identity the
// programs give the application.
#pragma once

#include <QIcon>

namespace quarnell {

QIcon ApplicationIcon();

// Name, version, desktop entry and window icon of the running application.
// Call once the QApplication exists.
void SetApplicationIdentity();

}  // namespace quarnell
