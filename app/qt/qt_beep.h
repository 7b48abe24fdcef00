// The dialog's beeps: the desktop's own event sounds where its sound library
// (libcanberra) is installed and can play, so that the warning beep and the
// default beep sound different; the display's bell for both otherwise.
#pragma once

namespace quarnell {

// The sound theme's event name for a beep kind (MB_ICONWARNING or MB_OK).
const char* BeepSoundName(unsigned type);
void PlayBeep(unsigned type);

}  // namespace quarnell
