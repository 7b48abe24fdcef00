// The dialog's resources: control ids, strings, and the two dialog templates
// as data, in dialog units, for whichever toolkit builds them.
#pragma once

#include <string>
#include <vector>

namespace quarnell {

// Main dialog controls.
constexpr int IDC_CANCEL = 2;
constexpr int IDC_BROWSE = 3;
constexpr int IDC_SELECT_ALL = 4;
constexpr int IDC_SELECT_NONE = 5;
constexpr int IDC_FIRMWARE_PATH = 1003;
constexpr int IDC_STATUS = 1005;
constexpr int IDC_FLASH = 1006;
constexpr int IDC_FLASH_ICON = 1007;
constexpr int IDC_FLASH_LABEL = 1008;
constexpr int IDC_CONTROLLERS = 1010;
constexpr int IDC_RESET = 1011;
// About box.
constexpr int IDC_ABOUT_OK = 1;
constexpr int IDC_ABOUT_VERSION = 1012;

constexpr int IDM_ABOUTBOX = 0x10;  // the About item's command id
constexpr int IDI_APPLICATION_ICON = 128;

// String resources.
inline constexpr const char* IDS_ABOUTBOX = "&About Quarnell...";  // string 101
inline constexpr const char* IDS_VERSION = "1.02";                 // string 102
inline constexpr const char* kCaptionPrefix = "Quarnell Version ";
inline constexpr const char* kBrowseFilter = "Bin Files (*.bin)|*.bin|All Files (*.*)|*.*||";
inline constexpr const char* kInitialStatus = "Everything's A-OK!";

// The application's name and version block.
inline constexpr const char* kApplicationName = "Quarnell";
inline constexpr const char* kProductName = "Quarnell Application";
inline constexpr const char* kFileDescription = "Quarnell MFC Application";
inline constexpr const char* kFileVersion = "1.0.0.1";

enum class ControlKind { PushButton, DefaultPushButton, StaticText, GroupBox, Edit, StaticIcon, ListBox };

struct ControlTemplate {
  ControlKind kind;
  int id;  // -1: none
  const char* text;
  int x, y, width, height;  // dialog units
  bool enabled;
  bool visible;
  bool tabStop;
};

struct DialogTemplate {
  const char* caption;
  int width, height;  // dialog units
  int fontPoints;
  const char* fontFace;
  std::vector<ControlTemplate> controls;  // template order, which is the tab order
};

// Template 102: the main dialog.
const DialogTemplate& MainDialogTemplate();
// Template 100: the About box.
const DialogTemplate& AboutDialogTemplate();

}  // namespace quarnell
