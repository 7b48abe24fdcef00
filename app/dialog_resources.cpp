/*
 * Holds the main dialog and the About box as plain data; no window is made here. Each function
 * builds its template on the first call and returns a reference to that same object from then on,
 * so callers may keep it.
 */
#include "app/dialog_resources.h"

namespace quarnell {

const DialogTemplate& MainDialogTemplate() {
  using K = ControlKind;
  // The three flags that end a row are enabled, visible and tabStop. FLASH!, Select All, Select
  // None and Reset start disabled, and the job runner turns on the select buttons once controllers
  // are found. The flash icon and label start hidden and show while a controller is flashed. The
  // right margin is 7 units: 341 - (284 + 50).
  static const DialogTemplate t{
      "Quarnell Version 0.42",
      341,
      199,
      8,
      "MS Sans Serif",
      {
          {K::PushButton, IDC_FLASH, "FLASH!", 284, 128, 50, 14, false, true, true},
          {K::DefaultPushButton, IDC_CANCEL, "Cancel", 284, 144, 50, 14, true, true, true},
          {K::StaticText, IDC_STATUS, kInitialStatus, 11, 172, 300, 18, true, true, false},
          {K::GroupBox, -1, "Status", 7, 162, 327, 30, true, true, false},
          {K::StaticText, -1, "Controllers Found:", 7, 45, 63, 8, true, true, false},
          {K::StaticText, -1, "Firmware File to Flash", 7, 10, 68, 8, true, true, false},
          {K::Edit, IDC_FIRMWARE_PATH, "", 7, 19, 272, 14, true, true, true},
          {K::PushButton, IDC_BROWSE, "Browse...", 284, 19, 50, 14, true, true, true},
          {K::PushButton, IDC_SELECT_ALL, "Select All", 284, 54, 50, 14, false, true, true},
          {K::PushButton, IDC_SELECT_NONE, "Select None", 284, 71, 50, 14, false, true, true},
          {K::StaticIcon, IDC_FLASH_ICON, "", 72, 134, 20, 20, true, false, false},
          {K::StaticText, IDC_FLASH_LABEL, "FLASHING FIRMWARE!", 95, 140, 112, 8, true, false, false},
          {K::ListBox, IDC_CONTROLLERS, "", 7, 55, 272, 74, true, true, true},
          {K::PushButton, IDC_RESET, "Reset", 284, 103, 50, 14, false, true, true},
      }};
  return t;
}

const DialogTemplate& AboutDialogTemplate() {
  using K = ControlKind;
  // The margin is 7 units here too: 235 - (178 + 50). The version text repeats the main dialog's
  // caption as a literal of its own, so a new version has to be entered in both.
  static const DialogTemplate t{
      "About Quarnell",
      235,
      55,
      8,
      "MS Sans Serif",
      {
          {K::StaticIcon, -1, "", 11, 17, 20, 20, true, true, false},
          {K::StaticText, IDC_ABOUT_VERSION, "Quarnell Version 0.42", 40, 10, 119, 8, true, true, false},
          {K::StaticText, -1, "Storage-array controller firmware tool", 40, 25, 119, 8, true, true, false},
          {K::DefaultPushButton, IDC_ABOUT_OK, "OK", 178, 7, 50, 14, true, true, true},
          {K::StaticText, -1, "Written by the Quarnell developers", 40, 36, 119, 8, true, true, false},
      }};
  return t;
}

}  // namespace quarnell
