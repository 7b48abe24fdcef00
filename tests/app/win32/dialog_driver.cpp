// Drives quarnell-lab.exe's dialog through its own window messages, as an
// operator's clicks would reach it, and checks what it shows:
//   dialog_driver QUARNELL-LAB.EXE WORKDIR
// Exits 0 when every check holds; names each failure on standard error.
// Every wait is for an event, and ends with a failure when the program has
// ended meanwhile; the suite's own timeout catches a hang.
#include <windows.h>
#include <dlgs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <fstream>
#include <source_location>
#include <string>
#include <vector>

namespace {

int failures = 0;
HANDLE under_test = nullptr;  // the process under test, once started

void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++failures;
  }
}

std::wstring Wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

std::string Narrow(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

std::string TextOf(HWND window) {
  wchar_t text[1024] = {};
  SendMessageW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
  std::string out;
  for (char c : Narrow(text))
    if (c != '\r') out += c;
  return out;
}

std::string ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return Narrow(name);
}

// A program that ended (a dialog that could not be shown, say) answers no
// more: waiting on would last until the suite's timeout. A wait that lasts
// far beyond what a busy machine needs is a hang: it fails and names the
// line that waited.
constexpr DWORD kHangMs = 300000;

[[noreturn]] void Hung(const char* what, std::source_location at) {
  std::fprintf(stderr, "FAILED: %s at line %u after %lu s\n", what, static_cast<unsigned>(at.line()),
               kHangMs / 1000);
  // What had the input then: a click or a key posted to a window that is
  // not active may be lost under Wine.
  const HWND front = GetForegroundWindow();
  wchar_t caption[256] = {};
  if (front) GetWindowTextW(front, caption, 256);  // read without a message to a window that may not answer
  std::fprintf(stderr, "  foreground window: %s \"%s\"\n", front ? ClassOf(front).c_str() : "none",
               Narrow(caption).c_str());
  // The program's own top-level windows, as they stand.
  const DWORD process = under_test ? GetProcessId(under_test) : 0;
  EnumWindows(
      [](HWND window, LPARAM of) -> BOOL {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != static_cast<DWORD>(of)) return TRUE;
        wchar_t text[256] = {};
        GetWindowTextW(window, text, 256);
        std::fprintf(stderr, "  its window: %s \"%s\"%s%s\n", ClassOf(window).c_str(), Narrow(text).c_str(),
                     IsWindowVisible(window) ? "" : " (hidden)", IsWindowEnabled(window) ? "" : " (disabled)");
        return TRUE;
      },
      static_cast<LPARAM>(process));
  if (under_test) TerminateProcess(under_test, 1);
  std::exit(1);
}

template <typename Condition>
void WaitFor(Condition condition, std::source_location at = std::source_location::current()) {
  const ULONGLONG since = GetTickCount64();
  while (!condition()) {
    if (under_test && WaitForSingleObject(under_test, 0) == WAIT_OBJECT_0) {
      DWORD status = 0;
      GetExitCodeProcess(under_test, &status);
      std::fprintf(stderr, "FAILED: the program ended (exit status %lu) while it was awaited at line %u\n", status,
                   static_cast<unsigned>(at.line()));
      std::exit(1);
    }
    if (GetTickCount64() - since > kHangMs) Hung("still waiting", at);
    Sleep(20);
  }
}

// The program's exit status, once it has ended.
DWORD ExitStatus(HANDLE process, std::source_location at = std::source_location::current()) {
  if (WaitForSingleObject(process, kHangMs) != WAIT_OBJECT_0) Hung("the program had not ended", at);
  DWORD status = 1;
  GetExitCodeProcess(process, &status);
  return status;
}

// A top-level window of the program's process with this caption, shown.
HWND FindWindowOf(DWORD process, const std::string& caption) {
  struct Search {
    DWORD process;
    std::string caption;
    HWND found;
  } search{process, caption, nullptr};
  EnumWindows(
      [](HWND window, LPARAM parameter) -> BOOL {
        auto* s = reinterpret_cast<Search*>(parameter);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == s->process && IsWindowVisible(window) && TextOf(window) == s->caption) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WaitForWindow(DWORD process, const std::string& caption,
                   std::source_location at = std::source_location::current()) {
  HWND window = nullptr;
  WaitFor([&] { return (window = FindWindowOf(process, caption)) != nullptr; }, at);
  return window;
}

// The text of a message box, and its answer by its OK button.
std::string BoxText(HWND box) { return TextOf(GetDlgItem(box, 0xFFFF)); }
void AnswerOk(HWND box) { PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }

struct Expected {
  int id;
  const char* className;
  const char* text;
  int x, y, width, height;  // dialog units
  bool enabled, visible;
};

// Template 102, in its tab order.
const std::vector<Expected> kMainDialog = {
    {1006, "Button", "FLASH!", 284, 128, 50, 14, false, true},
    {2, "Button", "Cancel", 284, 144, 50, 14, true, true},
    {1005, "Static", "Everything's A-OK!", 11, 172, 300, 18, true, true},
    {-1, "Button", "Status", 7, 162, 327, 30, true, true},
    {-1, "Static", "Controllers Found:", 7, 45, 63, 8, true, true},
    {-1, "Static", "Firmware File to Flash", 7, 10, 68, 8, true, true},
    {1003, "Edit", "", 7, 19, 272, 14, true, true},
    {3, "Button", "Browse...", 284, 19, 50, 14, true, true},
    {4, "Button", "Select All", 284, 54, 50, 14, false, true},
    {5, "Button", "Select None", 284, 71, 50, 14, false, true},
    {1007, "Static", "", 72, 134, 20, 20, true, false},
    {1008, "Static", "FLASHING FIRMWARE!", 95, 140, 112, 8, true, false},
    {1010, "ListBox", "", 7, 55, 272, 74, true, true},
    {1011, "Button", "Reset", 284, 103, 50, 14, false, true},
};

// The layout and states of a dialog made from template 102, read before
// discovery has changed anything but the status line.
void CheckTemplate(HWND dialog) {
  Check((GetWindowLongW(dialog, GWL_STYLE) & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) == 0, "no minimise or maximise box");
  Check((GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_APPWINDOW) != 0, "the dialog has a task-bar button");
  // The dialog's base units, found from its client area (MapDialogRect
  // reads them only inside the dialog's own process).
  RECT client;
  GetClientRect(dialog, &client);
  int baseX = 0, baseY = 0;
  for (int b = 1; b < 64; ++b) {
    if (baseX == 0 && MulDiv(341, b, 4) == client.right) baseX = b;
    if (baseY == 0 && MulDiv(199, b, 8) == client.bottom) baseY = b;
  }
  Check(baseX != 0 && baseY != 0, "341 x 199 dialog units");
  auto toPixels = [&](RECT r) {
    const LONG left = MulDiv(r.left, baseX, 4), top = MulDiv(r.top, baseY, 8);
    return RECT{left, top, left + MulDiv(r.right - r.left, baseX, 4), top + MulDiv(r.bottom - r.top, baseY, 8)};
  };

  HWND child = GetWindow(dialog, GW_CHILD);
  for (const Expected& e : kMainDialog) {
    // The progress bar the program adds follows the template's controls.
    const std::string name = "control " + std::to_string(e.id) + " \"" + e.text + "\"";
    if (child == nullptr) {
      Check(false, name + " is missing");
      return;
    }
    Check(GetDlgCtrlID(child) == (e.id == -1 ? 0xFFFF : e.id) || (e.id == -1 && GetDlgCtrlID(child) == -1),
          name + " in tab order (found id " + std::to_string(GetDlgCtrlID(child)) + ")");
    Check(ClassOf(child) == e.className, name + " is a " + e.className);
    if (e.id != 1005 && e.id != 1007) Check(TextOf(child) == e.text, name + " text: \"" + TextOf(child) + "\"");
    const RECT want = toPixels(RECT{e.x, e.y, e.x + e.width, e.y + e.height});
    RECT got;
    GetWindowRect(child, &got);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&got), 2);
    // A static icon takes its icon's size; its place is the template's.
    if (e.id == 1007) Check(want.left == got.left && want.top == got.top, name + " position");
    else Check(EqualRect(&want, &got), name + " position and size");
    if (e.id != 4 && e.id != 5 && e.id != 1005) Check((IsWindowEnabled(child) != 0) == e.enabled, name + " enabled");
    Check(((GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE) != 0) == e.visible, name + " visible");
    const bool tabStop = (GetWindowLongW(child, GWL_STYLE) & WS_TABSTOP) != 0;
    Check(tabStop == (e.id == 1006 || e.id == 2 || e.id == 1003 || e.id == 3 || e.id == 4 || e.id == 5 ||
                      e.id == 1010 || e.id == 1011),
          name + " tab stop");
    child = GetWindow(child, GW_HWNDNEXT);
  }
  Check(GetWindowLongW(GetDlgItem(dialog, 2), GWL_STYLE) & BS_DEFPUSHBUTTON, "Cancel is the default button");
}

// Reads a dialog template (DLGTEMPLATEEX) as the resource holds it.
class TemplateReader {
 public:
  explicit TemplateReader(const BYTE* at) : at_(at) {}
  WORD Word() { return Take<WORD>(); }
  DWORD Dword() { return Take<DWORD>(); }
  short Short() { return Take<short>(); }
  // A name or an ordinal ("#n"); empty when neither.
  std::string Name() {
    const WORD first = Word();
    if (first == 0) return std::string();
    if (first == 0xFFFF) return "#" + std::to_string(Word());
    std::wstring text(1, static_cast<wchar_t>(first));
    for (WORD c; (c = Word()) != 0;) text += static_cast<wchar_t>(c);
    return Narrow(text);
  }
  void AlignDword() { at_ = reinterpret_cast<const BYTE*>((reinterpret_cast<UINT_PTR>(at_) + 3) & ~UINT_PTR{3}); }
  void Skip(WORD bytes) { at_ += bytes; }

 private:
  template <typename T>
  T Take() {
    T value;
    std::memcpy(&value, at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  const BYTE* at_;
};

struct TemplateItem {
  DWORD style;
  int x, y, width, height, id;
  std::string className, text;
};

struct DialogResource {
  DWORD style = 0, exStyle = 0;
  int width = 0, height = 0, points = 0;
  std::string caption, font;
  std::vector<TemplateItem> items;
};

DialogResource ReadDialog(HMODULE module, int number) {
  DialogResource d;
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(number), reinterpret_cast<LPCWSTR>(RT_DIALOG));
  if (found == nullptr) return d;
  TemplateReader r(static_cast<const BYTE*>(LockResource(LoadResource(module, found))));
  if (r.Word() != 1 || r.Word() != 0xFFFF) return d;
  r.Dword();  // help id
  d.exStyle = r.Dword();
  d.style = r.Dword();
  const WORD count = r.Word();
  r.Short();
  r.Short();
  d.width = r.Short();
  d.height = r.Short();
  r.Name();  // menu
  r.Name();  // class
  d.caption = r.Name();
  if (d.style & DS_SETFONT) {
    d.points = r.Word();
    r.Word();
    r.Word();  // italic, charset
    d.font = r.Name();
  }
  for (WORD k = 0; k < count; ++k) {
    r.AlignDword();
    TemplateItem item;
    r.Dword();
    r.Dword();
    item.style = r.Dword();
    item.x = r.Short();
    item.y = r.Short();
    item.width = r.Short();
    item.height = r.Short();
    item.id = static_cast<int>(r.Dword());
    item.className = r.Name();
    item.text = r.Name();
    r.Skip(r.Word());
    d.items.push_back(item);
  }
  return d;
}

// The program's resources: templates 102 and 100 with their styles, the
// strings, the icon's images and the version block.
void CheckResources(const std::string& program) {
  HMODULE module = LoadLibraryExW(Wide(program).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  Check(module != nullptr, "the program's resources can be read");
  if (module == nullptr) return;
  const DialogResource main = ReadDialog(module, 102);
  Check(main.style == (DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU),
        "template 102's styles");
  Check(main.exStyle == WS_EX_APPWINDOW, "template 102's extended style");
  Check(main.width == 341 && main.height == 199, "template 102's size");
  Check(main.points == 8 && main.font == "MS Sans Serif", "template 102's font");
  Check(main.caption == "Quarnell Version 0.42", "template 102's caption");
  Check(main.items.size() == kMainDialog.size(), "template 102's control count");
  // Styles each control must have (button, static and edit kinds apart).
  const DWORD tab = WS_TABSTOP, off = WS_DISABLED, hidden = 0;
  struct Styles {
    int id;
    DWORD kind, with;
    bool visible;
  };
  const std::vector<Styles> styles = {
      {1006, BS_PUSHBUTTON, tab | off, true},      {2, BS_DEFPUSHBUTTON, tab, true},
      {1005, SS_LEFT, 0, true},                    {-1, BS_GROUPBOX, 0, true},
      {-1, SS_LEFT, 0, true},                      {-1, SS_LEFT, 0, true},
      {1003, ES_AUTOHSCROLL, WS_BORDER | tab, true}, {3, BS_PUSHBUTTON, tab, true},
      {4, BS_PUSHBUTTON, tab | off, true},         {5, BS_PUSHBUTTON, tab | off, true},
      {1007, SS_ICON, hidden, false},              {1008, SS_LEFT, hidden, false},
      {1010, LBS_NOTIFY | LBS_MULTIPLESEL | LBS_NOINTEGRALHEIGHT, WS_BORDER | WS_VSCROLL | WS_HSCROLL | tab, true},
      {1011, BS_PUSHBUTTON, tab | off, true},
  };
  for (std::size_t k = 0; k < main.items.size() && k < kMainDialog.size(); ++k) {
    const TemplateItem& item = main.items[k];
    const Expected& e = kMainDialog[k];
    const std::string name = "template control " + std::to_string(e.id) + " \"" + e.text + "\"";
    Check((item.id == e.id || (e.id == -1 && item.id == 0xFFFF)) && item.x == e.x && item.y == e.y &&
              item.width == e.width && item.height == e.height,
          name + ": id, place and size (" + std::to_string(item.id) + " " + std::to_string(item.x) + "," +
              std::to_string(item.y) + " " + std::to_string(item.width) + "x" + std::to_string(item.height) + ")");
    if (e.id != 1007) Check(item.text == e.text, name + " text");
    const Styles& want = styles[k];
    const DWORD all = want.kind | want.with | (want.visible ? WS_VISIBLE : 0);
    Check((item.style & all) == all, name + " styles");
    Check(((item.style & WS_VISIBLE) != 0) == want.visible, name + " visible");
    Check(((item.style & WS_TABSTOP) != 0) == ((want.with & tab) != 0), name + " tab stop");
    Check(((item.style & WS_DISABLED) != 0) == ((want.with & off) != 0), name + " disabled");
  }
  if (main.items.size() == kMainDialog.size())
    Check((main.items[12].style & LBS_SORT) != LBS_SORT, "the list is not sorted");

  const DialogResource about = ReadDialog(module, 100);
  Check(about.style == (DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU), "template 100's styles");
  Check(about.width == 235 && about.height == 55 && about.caption == "About Quarnell", "template 100");
  const std::vector<std::tuple<int, int, int, int, int>> aboutItems = {
      {-1, 11, 17, 20, 20}, {1012, 40, 10, 119, 8}, {-1, 40, 25, 119, 8}, {1, 178, 7, 50, 14},
      {-1, 40, 36, 119, 8}};
  Check(about.items.size() == aboutItems.size(), "template 100's control count");
  for (std::size_t k = 0; k < about.items.size() && k < aboutItems.size(); ++k) {
    const TemplateItem& i = about.items[k];
    Check(std::make_tuple(i.id, i.x, i.y, i.width, i.height) == aboutItems[k],
          "template 100's control " + std::to_string(k + 1));
  }
  if (about.items.size() == aboutItems.size())
    Check((about.items[1].style & SS_NOPREFIX) != 0 && (about.items[3].style & BS_DEFPUSHBUTTON) != 0,
          "the About box's version line and OK button");

  wchar_t text[64] = {};
  LoadStringW(module, 101, text, 64);
  Check(Narrow(text) == "&About Quarnell...", "string 101");
  LoadStringW(module, 102, text, 64);
  Check(Narrow(text) == "1.02", "string 102");

  // Icon 128: a 32 x 32 image of 16 colours and a 48 x 48 image of 256, as
  // the group names them and as each image's own bitmap header says.
  HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(128), reinterpret_cast<LPCWSTR>(RT_GROUP_ICON));
  std::vector<std::string> images;
  if (group != nullptr) {
    const BYTE* dir = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
    WORD count;
    std::memcpy(&count, dir + 4, 2);
    for (WORD k = 0; k < count; ++k) {
      const BYTE* entry = dir + 6 + 14 * k;
      WORD bits, id;
      std::memcpy(&bits, entry + 6, 2);
      std::memcpy(&id, entry + 12, 2);
      WORD headerBits = 0;
      if (HRSRC icon = FindResourceW(module, MAKEINTRESOURCEW(id), reinterpret_cast<LPCWSTR>(RT_ICON)))
        std::memcpy(&headerBits, static_cast<const BYTE*>(LockResource(LoadResource(module, icon))) + 14, 2);
      images.push_back(std::to_string(entry[0] == 0 ? 256 : entry[0]) + "x" + std::to_string(entry[1]) + " colours " +
                       std::to_string(entry[2]) + " bits " + std::to_string(bits) + "/" + std::to_string(headerBits));
    }
  }
  const std::vector<std::string> expectedImages{"32x32 colours 16 bits 4/4", "48x48 colours 0 bits 8/8"};
  std::string seenImages;
  for (const auto& i : images) seenImages += " [" + i + "]";
  Check(images == expectedImages, "icon 128 holds a 32 x 32 16-colour and a 48 x 48 256-colour image:" + seenImages);

  // The manifest: run as the operator who starts it, never elevated.
  HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  const std::string manifestText =
      manifest == nullptr ? std::string()
                          : std::string(static_cast<const char*>(LockResource(LoadResource(module, manifest))),
                                        SizeofResource(module, manifest));
  Check(manifestText.find("level=\"asInvoker\"") != std::string::npos, "the manifest asks for no elevation");
  FreeLibrary(module);

  // The version block.
  const std::wstring path = Wide(program);
  std::vector<BYTE> block(GetFileVersionInfoSizeW(path.c_str(), nullptr));
  Check(!block.empty() && GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(block.size()), block.data()),
        "the version block");
  if (block.empty()) return;
  auto value = [&](const wchar_t* name) {
    void* at = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(block.data(), key.c_str(), &at, &length) || at == nullptr) return std::string("(none)");
    return Narrow(static_cast<const wchar_t*>(at));
  };
  Check(value(L"FileVersion") == "1, 0, 0, 1" && value(L"ProductVersion") == "1, 0, 0, 1", "the version texts");
  Check(value(L"FileDescription") == "Quarnell MFC Application", "the file description");
  Check(value(L"InternalName") == "Quarnell" && value(L"OriginalFilename") == "Quarnell.EXE", "the file's names");
  Check(value(L"ProductName") == "Quarnell Application" && value(L"CompanyName").empty(), "the product's names");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  Check(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) &&
            fixed->dwFileVersionMS == 0x10000 && fixed->dwFileVersionLS == 0x1,
        "file version 1.0.0.1");
}

bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != 0; }

// An operator's click on list entry index: it toggles the entry and the list
// tells the dialog.
void ClickEntry(HWND dialog, int index) {
  HWND list = GetDlgItem(dialog, 1010);
  RECT item;
  SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
  const LPARAM at = MAKELPARAM(item.left + 4, (item.top + item.bottom) / 2);
  SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(list, WM_LBUTTONUP, 0, at);
}

// A button pressed, as the button tells its dialog: BN_CLICKED with its id.
// A BM_CLICK goes through the button's mouse capture, and under Wine on a
// loaded machine one posted from here was seen lost (the dialog enabled,
// in front and never told), so the driver sends what the button would.
void Click(HWND dialog, int id) {
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}
// The same, posted: for a button whose command opens a modal window or
// starts a job, which the driver then waits for.
void Press(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Presses Cancel until the program ends. The completion box enables its
// owner as it closes, a moment before the job has ended and disables it
// again; a close taken in that moment is refused with the busy notice,
// which goes by itself once the job has ended. Cancel is then pressed
// again, as an operator would, while the dialog stands usable.
void CancelOnceIdle(HWND dialog, DWORD pid, HANDLE process,
                    std::source_location at = std::source_location::current()) {
  const ULONGLONG since = GetTickCount64();
  ULONGLONG pressed = since;
  Press(dialog, IDCANCEL);
  while (WaitForSingleObject(process, 20) == WAIT_TIMEOUT) {
    const ULONGLONG now = GetTickCount64();
    if (now - pressed > 1000 && FindWindowOf(pid, "Quarnell") == nullptr && IsWindowVisible(dialog) &&
        IsWindowEnabled(dialog)) {
      Press(dialog, IDCANCEL);
      pressed = now;
    }
    if (now - since > kHangMs) Hung("the program had not ended", at);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dialog_driver QUARNELL-LAB.EXE WORKDIR\n");
    return 2;
  }
  const std::string program = argv[1], work = argv[2];
  // Two controllers; each download block answers late, so a flash lasts a
  // while. An image of four 32 KB blocks.
  // The image sits in a folder of its own, chosen with Browse...; the lab
  // state is named relative to the folder the program starts in.
  const std::string lab = work + "\\slow-lab.json", images = work + "\\images", image = images + "\\image.bin",
                    state = work + "\\state.json";
  CreateDirectoryW(Wide(images).c_str(), nullptr);
  std::ofstream(lab) << R"({"ports": [{"port": 0, "buses": [{"devices": [
    {"target_id": 0, "type": 12, "product": "QTV7300", "controller": {},
     "faults": [{"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_DOWNLOAD_BLOCK", "delay_ms": 200}]},
    {"target_id": 1, "type": 12, "product": "QTV7300", "controller": {}}]}]}]})";
  std::ofstream(image, std::ios::binary) << std::string(4 * 32768, 'x');
  DeleteFileW(Wide(state).c_str());

  std::wstring command = L"\"" + Wide(program) + L"\" \"" + Wide(lab) + L"\" --lab-state state.json";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, Wide(work).c_str(), &startup,
                      &started)) {
    std::fprintf(stderr, "cannot start %s (error %lu)\n", program.c_str(), GetLastError());
    return 2;
  }
  under_test = started.hProcess;
  CheckResources(program);
  const DWORD pid = started.dwProcessId;
  const HWND dialog = WaitForWindow(pid, "Quarnell Version 1.02");
  CheckTemplate(dialog);

  // Discovery fills the list in the order it finds the controllers.
  WaitFor([&] { return TextOf(GetDlgItem(dialog, 1005)) == "Initialization Complete."; });
  WaitFor([&] { return Enabled(dialog, 5); });
  HWND list = GetDlgItem(dialog, 1010);
  Check(SendMessageW(list, LB_GETCOUNT, 0, 0) == 2, "discovery lists two controllers");
  Check(TextOf(list).empty(), "the list has no caption text");
  wchar_t entry[512] = {};
  SendMessageW(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(entry));
  Check(Narrow(entry).rfind("(1) ", 0) == 0, "the first entry is controller 1: " + Narrow(entry));
  Check(Enabled(dialog, 4) && Enabled(dialog, 5), "Select All and Select None enabled after discovery");

  // The enabling rule: FLASH! needs a path and a selection, Reset a selection.
  struct Step {
    const char* what;
    void (*act)(HWND);
    bool flash, reset;
  };
  const Step steps[] = {
      {"nothing chosen", [](HWND) {}, false, false},
      {"a path alone", [](HWND d) { SetDlgItemTextW(d, 1003, L" "); }, false, false},
      {"a path and one entry clicked", [](HWND d) { ClickEntry(d, 1); }, true, true},
      {"a second entry clicked too", [](HWND d) { ClickEntry(d, 0); }, true, true},
      {"Select None", [](HWND d) { Click(d, 5); }, false, false},
      {"Select All", [](HWND d) { Click(d, 4); }, true, true},
      {"the path emptied", [](HWND d) { SetDlgItemTextW(d, 1003, L""); }, false, true},
  };
  for (const Step& step : steps) {
    step.act(dialog);
    Check(Enabled(dialog, 1006) == step.flash, std::string("FLASH! after ") + step.what);
    Check(Enabled(dialog, 1011) == step.reset, std::string("Reset after ") + step.what);
  }
  Check(SendMessageW(list, LB_GETSELCOUNT, 0, 0) == 2, "Select All selects both entries");

  // A FLASH! that reaches the dialog with nothing selected sends nothing and
  // says so.
  Click(dialog, 5);
  Click(dialog, 1006);
  Check(TextOf(GetDlgItem(dialog, 1005)) == "No Controller Selected: Nothing Was Flashed.",
        "FLASH! with nothing selected: \"" + TextOf(GetDlgItem(dialog, 1005)) + "\"");

  // The About item ends the system menu: opened from the keyboard, the
  // menu's last item (Up from the top) opens the About box. Asked before the
  // file dialog, which has no owner and may leave the dialog inactive.
  PostMessageW(dialog, WM_SYSCOMMAND, SC_KEYMENU, ' ');
  HWND popup = nullptr;
  WaitFor([&] { return (popup = FindWindowW(L"#32768", nullptr)) != nullptr && IsWindowVisible(popup); });
  PostMessageW(popup, WM_KEYDOWN, VK_UP, 0);
  PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
  const HWND box = WaitForWindow(pid, "About Quarnell");
  Check(TextOf(GetDlgItem(box, 1012)) == "Quarnell Version 1.02", "the About box's version line");
  AnswerOk(box);
  WaitFor([&] { return !IsWindow(box); });

  // The image chosen as an operator chooses it: Browse..., into its folder,
  // then the file. The edit takes the file's full path.
  Press(dialog, 3);
  const HWND open = WaitForWindow(pid, "Open");
  HWND name = GetDlgItem(open, cmb13);
  if (name == nullptr) name = GetDlgItem(open, edt1);
  Check(name != nullptr, "the file dialog has a file name box");
  for (const char* typed : {"images", "image.bin"}) {
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Wide(typed).c_str()));
    Press(open, IDOK);
    WaitFor([&] { return !IsWindow(open) || TextOf(name) != typed; });
  }
  WaitFor([&] { return !IsWindow(open); });
  Check(TextOf(GetDlgItem(dialog, 1003)) == image, "Browse... sets the image's full path: " +
                                                       TextOf(GetDlgItem(dialog, 1003)));

  // A flash of the first controller; closing is refused while it runs.
  ClickEntry(dialog, 0);
  Press(dialog, 1006);
  WaitFor([&] { return !IsWindowEnabled(dialog); });
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  const HWND notice = WaitForWindow(pid, "Quarnell");
  Check(TextOf(GetDlgItem(notice, 1)) == "A job is still running. Quarnell can be closed when it has finished.",
        "the notice says why the dialog stays: " + TextOf(GetDlgItem(notice, 1)));
  Check(IsWindowVisible(dialog), "the dialog stays open during the flash");
  const HWND done = WaitForWindow(pid, "Completion Status");
  Check(BoxText(done) == "Firmware Flashing Was Successful!\nPower-Cycle the controller(s) for \nthe change to take effect.",
        "the completion text: " + BoxText(done));
  Check(TextOf(GetDlgItem(dialog, 1005)) == BoxText(done), "the status line says it too");
  AnswerOk(done);
  WaitFor([&] { return IsWindowEnabled(dialog) && !IsWindow(notice); });
  Check(!IsWindowVisible(GetDlgItem(dialog, 1008)), "FLASHING FIRMWARE! hidden again");

  // Cancel ends the program, which saves the flashed controller's state
  // where it was named, whatever folder the file dialog showed last.
  CancelOnceIdle(dialog, pid, started.hProcess);
  const DWORD status = ExitStatus(started.hProcess);
  Check(status == 0, "the program's exit status: " + std::to_string(status));
  std::ifstream saved(state);
  const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  // The first controller took the image once; the second was never sent it.
  const std::size_t first = text.find("\"commits\": 1"), second = text.find("\"commits\": 0");
  Check(first != std::string::npos && second != std::string::npos && first < second,
        "the lab state: one commit on the first controller only");
  Check(GetFileAttributesW(Wide(images + "\\state.json").c_str()) == INVALID_FILE_ATTRIBUTES,
        "no lab state in the folder the file dialog showed");
  CloseHandle(started.hProcess);
  CloseHandle(started.hThread);

  // A second run, whose flash lasts: the session is not ended under it
  // while the system asks, and when it ends all the same, the flash is
  // stopped after the block in flight and cancelled, the lab state is saved
  // and the program ends.
  const std::string slowLab = work + "\\slower-lab.json", endState = work + "\\session-state.json";
  std::ofstream(slowLab) << R"({"ports": [{"port": 0, "buses": [{"devices": [
    {"target_id": 0, "type": 12, "product": "QTV7300", "controller": {},
     "faults": [{"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_DOWNLOAD_BLOCK", "delay_ms": 1000}]}]}]}]})";
  command = L"\"" + Wide(program) + L"\" \"" + Wide(slowLab) + L"\" --lab-state session-state.json";
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, Wide(work).c_str(), &startup,
                      &started)) {
    std::fprintf(stderr, "cannot start %s again (error %lu)\n", program.c_str(), GetLastError());
    return 2;
  }
  under_test = started.hProcess;
  const HWND ending = WaitForWindow(started.dwProcessId, "Quarnell Version 1.02");
  WaitFor([&] { return TextOf(GetDlgItem(ending, 1005)) == "Initialization Complete."; });
  WaitFor([&] { return Enabled(ending, 5); });
  SetDlgItemTextW(ending, 1003, Wide(image).c_str());
  // One controller: Select None clears it as it clears many.
  Click(ending, 4);
  Check(Enabled(ending, 1006) && Enabled(ending, 1011), "one controller: Select All enables FLASH! and Reset");
  Click(ending, 5);
  Check(SendMessageW(GetDlgItem(ending, 1010), LB_GETSELCOUNT, 0, 0) == 0, "one controller: Select None clears it");
  Check(!Enabled(ending, 1006) && !Enabled(ending, 1011), "one controller: Select None disables FLASH! and Reset");
  ClickEntry(ending, 0);
  Press(ending, 1006);
  WaitFor([&] { return !IsWindowEnabled(ending); });
  DWORD_PTR answer = TRUE;
  Check(SendMessageTimeoutW(ending, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 60000, &answer) != 0 && answer == FALSE,
        "ending the session is refused during a flash");
  SendMessageW(ending, WM_ENDSESSION, TRUE, 0);
  const DWORD endStatus = ExitStatus(started.hProcess);
  under_test = nullptr;
  Check(endStatus == 0, "the exit status after the session's end: " + std::to_string(endStatus));
  std::ifstream endSaved(endState);
  const std::string endText((std::istreambuf_iterator<char>(endSaved)), std::istreambuf_iterator<char>());
  Check(endText.find("\"commits\": 0") != std::string::npos,
        "the session's end saved the lab state, with the flash cancelled before its commit: " + endText);
  CloseHandle(started.hProcess);
  CloseHandle(started.hThread);
  if (failures == 0) std::printf("all dialog checks passed\n");
  return failures == 0 ? 0 : 1;
}
