/*
 * Runs the main dialog as a modal window and carries text, list, box and progress operations to it
 * from whichever thread asks. Run opens the dialog, MainProc finds the object behind the window,
 * and Dispatch turns system messages into calls on DialogEvents. In the other direction the
 * operations wrap their work in OnWindowThread, which sends it to the window as a message and
 * waits, so the window's thread has to keep handling messages while a job runs. Once ending_ is
 * set, new boxes are no longer shown. The free functions at the end serve the programs outside the
 * dialog: console, error box and picture.
 */
#include "app/win32/win32_window.h"

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cstdio>

namespace quarnell::win32 {

namespace {

constexpr int kMainDialog = 102;
constexpr int kAboutDialog = 100;
constexpr int kNoticeDialog = 200;
constexpr int kAboutVersion = 1012;
constexpr int kApplicationIcon = 128;
constexpr int kListBox = 1010;
constexpr int kNoticeText = 1;
constexpr int kFlashLabel = 1008;
// The progress bar is created in Opened, not taken from the dialog's resource, so this id must
// differ from those of the controls there.
constexpr int kProgressId = 1100;
// A window operation handed to the window's thread: lParam is the work.
constexpr UINT kRunWork = WM_APP + 1;
// While the system is told that a controller job keeps the session from
// ending: checks when the job has ended and the reason can go.
constexpr UINT_PTR kSessionBlockTimer = 2;
constexpr const wchar_t* kSessionBlockedText =
    L"Quarnell: a firmware job is running. A controller must not be left with a half-written download.";

HWND H(void* window) { return static_cast<HWND>(window); }

// Ties the window to its object: Run passes this as the creation parameter, WM_INITDIALOG stores
// it in the window, and later messages read it back.
INT_PTR CALLBACK MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    reinterpret_cast<DialogWindow*>(lParam)->Opened(window);
    return TRUE;  // the system sets the focus
  }
  auto* self = reinterpret_cast<DialogWindow*>(GetWindowLongPtrW(window, DWLP_USER));
  // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no object is stored yet; they
  // are left to the system.
  if (self == nullptr) return FALSE;
  bool handled = false;
  const long long result = self->Dispatch(message, wParam, lParam, handled);
  if (!handled) return FALSE;
  // Messages whose answer is the procedure's own return value.
  if (message == WM_INITDIALOG || message == WM_QUERYDRAGICON) return static_cast<INT_PTR>(result);
  // A dialog procedure returns whether it handled the message, and the answer itself travels in
  // DWLP_MSGRESULT. Refusing WM_QUERYENDSESSION, for example, stores 0 here and returns TRUE;
  // returning the 0 directly would mean "not handled" and let the system answer.
  SetWindowLongPtrW(window, DWLP_MSGRESULT, static_cast<LONG_PTR>(result));
  return TRUE;
}

// The About box: its version text set as it opens.
INT_PTR CALLBACK AboutProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      // The pointer is to a local string of ShowAbout, which lives until the modal box has closed.
      SetDlgItemTextW(window, kAboutVersion, reinterpret_cast<const wchar_t*>(lParam));
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(window, LOWORD(wParam));
        return TRUE;
      }
      break;
  }
  return FALSE;
}

// The busy notice: closed by its button, by Escape, or by itself once the
// job has ended and what it says is no longer true.
INT_PTR CALLBACK NoticeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    // Ten times a second the notice asks whether the job is still running, so it goes soon after
    // the job ends without being told.
    SetTimer(window, 1, 100, nullptr);
    return TRUE;
  }
  if (message == WM_TIMER) {
    auto* events = reinterpret_cast<DialogEvents*>(GetWindowLongPtrW(window, DWLP_USER));
    // The notice is modeless, so it is destroyed directly; EndDialog is for modal boxes. The
    // object's notice_ keeps the old handle, which is why ShowNotice and CloseNotice test it with
    // IsWindow.
    if (events != nullptr && !events->Busy()) DestroyWindow(window);
    return TRUE;
  }
  if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    DestroyWindow(window);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

// The first call measures and the second converts. Empty text returns early because the system
// call fails on a length of 0. Lengths count units, not characters: "é" is two bytes in UTF-8 and
// one unit in UTF-16.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The reverse of Wide, measured and converted the same way. The two last arguments must be null
// for UTF-8, or the call fails.
std::string Narrow(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

DialogWindow::DialogWindow(unsigned aboutCommand, std::string aboutText)
    : aboutCommand_(aboutCommand), aboutText_(std::move(aboutText)) {}

DialogWindow::~DialogWindow() = default;

// Has to be called on the thread that is to own the window, since its id is what OnWindowThread
// compares with. The events object must stay alive until Run returns.
int DialogWindow::Run(DialogEvents& events) {
  events_ = &events;
  thread_ = GetCurrentThreadId();
  // Registers the progress bar's window class, which Opened needs to create the control.
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  icon_ = LoadIconW(instance, MAKEINTRESOURCEW(kApplicationIcon));
  // Loaded without LR_SHARED, so this icon is owned here and destroyed below once the window is
  // gone. The one from LoadIconW is shared and must not be destroyed.
  smallIcon_ = LoadImageW(instance, MAKEINTRESOURCEW(kApplicationIcon), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                          GetSystemMetrics(SM_CYSMICON), 0);
  const INT_PTR result = DialogBoxParamW(instance, MAKEINTRESOURCEW(kMainDialog), nullptr, MainProc,
                                         reinterpret_cast<LPARAM>(this));
  // From here on OnWindowThread runs its work directly, as there is no window left to send it to.
  window_ = nullptr;
  if (smallIcon_ != nullptr) DestroyIcon(static_cast<HICON>(smallIcon_));
  // End closes the dialog with IDCANCEL, which counts as a normal end; -1 is DialogBoxParamW's
  // sign that no dialog could be made.
  return result == -1 ? -1 : 0;
}

void DialogWindow::Opened(void* window) {
  // Set first, because the operations reach the window and its controls through it.
  window_ = window;
  const HWND dialog = H(window);
  if (!aboutText_.empty()) {
    if (const HMENU menu = GetSystemMenu(dialog, FALSE)) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(menu, MF_STRING, aboutCommand_, Wide(aboutText_).c_str());
    }
  }
  SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_ != nullptr ? smallIcon_ : icon_));
  // The flash's progress: below "FLASHING FIRMWARE!", above the status
  // frame, shown with that label.
  RECT at{95, 150, 95 + 184, 150 + 10};
  // Turns dialog units into pixels for the dialog's font, so the bar keeps its place among the
  // controls of the resource. It spans 95 to 279 across and 150 to 160 down in those units.
  MapDialogRect(dialog, &at);
  // Created without WS_VISIBLE: the bar stays hidden until Show is called for the flash label.
  progress_ = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | PBS_SMOOTH, at.left, at.top, at.right - at.left,
                              at.bottom - at.top, dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kProgressId)),
                              GetModuleHandleW(nullptr), nullptr);
  // Comes last, since the logic starts discovery from here and may use any control, the progress
  // bar included.
  events_->Initialised();
}

// Starts from handled being true; a case that does not want its message breaks out of the switch,
// and the end of the method sets handled to false so that the system's own treatment follows.
long long DialogWindow::Dispatch(unsigned message, unsigned long long wParam, long long lParam, bool& handled) {
  const HWND window = H(window_);
  handled = true;
  switch (message) {
    // The work lives on the sender's stack. That holds because SendMessageW does not return to the
    // sender before this call is over.
    case kRunWork:
      (*reinterpret_cast<const std::function<void()>*>(lParam))();
      return 0;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of the command for itself, so they are masked off:
      // 0x0012 is compared as 0x0010. The About command's own low four bits must therefore be
      // zero.
      if ((wParam & 0xFFF0) == aboutCommand_) {
        events_->AboutAsked();
        return 0;
      }
      break;
    case WM_PAINT:
      if (IsIconic(window)) {
        PAINTSTRUCT paint;
        const HDC dc = BeginPaint(window, &paint);
        SendMessageW(window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        RECT client;
        GetClientRect(window, &client);
        int x = 0, y = 0;
        events_->IconPlace(client.right - client.left, client.bottom - client.top, GetSystemMetrics(SM_CXICON),
                           GetSystemMetrics(SM_CYICON), x, y);
        DrawIcon(dc, x, y, static_cast<HICON>(icon_));
        EndPaint(window, &paint);
        return 0;
      }
      break;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<long long>(icon_);
    // Ending the session is refused while a flash or reset runs, with the
    // reason the system shows; when the session ends all the same, the job
    // is stopped after the block in flight and cancelled, and what the run
    // leaves behind is saved, before the system ends the process.
    case WM_QUERYENDSESSION:
      // Discovery does not count as a controller job, so it does not hold up the end of the
      // session.
      if (!events_->ControllerJobRunning()) return TRUE;
      ShutdownBlockReasonCreate(window, kSessionBlockedText);
      // Looks four times a second whether the job has ended, so that the reason is withdrawn and a
      // later request is not held by it.
      SetTimer(window, kSessionBlockTimer, 250, nullptr);
      return FALSE;
    case WM_TIMER:
      if (wParam != kSessionBlockTimer) break;
      if (!events_->ControllerJobRunning()) {
        KillTimer(window, kSessionBlockTimer);
        ShutdownBlockReasonDestroy(window);
      }
      return 0;
    case WM_ENDSESSION:
      // A wParam of FALSE means the session goes on after all. SessionEnding handles messages
      // while it waits, so this message could come in again; the flag keeps the stop and the
      // saving to one pass. It is set before the boxes are closed, so that a box the stopping job
      // asks for is answered at once.
      if (wParam != FALSE && !ending_) {
        ending_ = true;
        CloseBoxes();
        events_->SessionEnding();
      }
      return 0;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const int code = HIWORD(wParam);
      // Escape and the window's close button arrive as this command too, possibly with no control
      // in lParam, so it is tested before the check for a control below.
      if (id == IDCANCEL && code == BN_CLICKED) {
        events_->CloseAsked();
        return 0;
      }
      // BN_CLICKED is 0, the same code a menu command carries; a control's handle in lParam tells
      // a real click apart.
      if (code == BN_CLICKED && lParam != 0 && id != kListBox) {
        events_->Command(id, ControlEvent::Clicked);
        return 0;
      }
      // A single-line edit control also sends this when SetText fills it, not just when the
      // operator types.
      if (code == EN_CHANGE) {
        events_->Command(id, ControlEvent::EditChanged);
        return 0;
      }
      // Sent for the operator's own changes; a selection made by message, as in SelRange, does not
      // raise it. The id is tested because other controls use the same small code numbers for
      // other events.
      if (code == LBN_SELCHANGE && id == kListBox) {
        events_->Command(id, ControlEvent::SelectionChanged);
        return 0;
      }
      break;
    }
  }
  handled = false;
  return 0;
}

void DialogWindow::OnWindowThread(const std::function<void()>& work) {
  // On the window's own thread, or without a window, the work runs in place. From another thread
  // the call blocks until the window has done the work, which is what lets callers capture their
  // locals by reference.
  if (window_ == nullptr || GetCurrentThreadId() == thread_) {
    work();
    return;
  }
  SendMessageW(H(window_), kRunWork, 0, reinterpret_cast<LPARAM>(&work));
}

// Waits without blocking the window: a job calling OnWindowThread needs this thread to take its
// message, and a plain wait for that job would leave both stuck. The condition is tested before
// the clock, so one already met gives true even with a wait of 0.
bool DialogWindow::HandleMessagesUntil(const std::function<bool()>& done, unsigned long waitMs) {
  const ULONGLONG until = GetTickCount64() + waitMs;
  while (!done()) {
    const ULONGLONG now = GetTickCount64();
    if (now >= until) return false;
    // Wakes for a message or after at most 50 ms, because the condition can change without one.
    // With 30 ms left of the wait it sleeps 30, not 50.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(until - now, 50)),
                              QS_ALLINPUT);
    MSG message;
    // Work sent by other threads through SendMessageW is also carried out inside this call.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

// A box already up (a job's report, the reset question, the file dialog,
// About) is answered as cancelled; the busy notice goes.
void DialogWindow::CloseBoxes() {
  struct Boxes {
    HWND dialog;
    std::vector<HWND> found;
  } boxes{H(window_), {}};
  // The callback must be a plain function and can capture nothing, so the dialog to leave out and
  // the list to fill go through the parameter.
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM parameter) -> BOOL {
        auto* b = reinterpret_cast<Boxes*>(parameter);
        if (window != b->dialog && IsWindowVisible(window)) b->found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&boxes));
  // Posted, not sent: the boxes close as their messages are handled later, and this call does not
  // wait for them.
  for (HWND box : boxes.found) PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

namespace {

// Id 0 stands for the dialog itself, so SetText with it sets the caption.
HWND Control(void* window, int id) { return id == 0 ? H(window) : GetDlgItem(H(window), id); }

std::wstring WindowTextOf(HWND window) {
  const int n = GetWindowTextLengthW(window);
  // One place more than the length for the terminating null, then cut to what was copied: a text
  // of 5 needs 6 and ends as 5. A failed read gives an empty text.
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(window, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return text;
}

}  // namespace

void DialogWindow::SetText(int id, const std::string& text) {
  OnWindowThread([&] {
    // A static control draws "\n" as a line break only as CR LF.
    std::string shown;
    // "a\nb" goes to a control as four characters; the caption, id 0, is left as it is. Text drops
    // each '\r' again, so the logic reads back what it set.
    for (char c : text) {
      if (c == '\n' && id != 0) shown += '\r';
      shown += c;
    }
    SetWindowTextW(Control(window_, id), Wide(shown).c_str());
  });
}

std::string DialogWindow::Text(int id) {
  std::string text;
  OnWindowThread([&] {
    const std::string raw = Narrow(WindowTextOf(Control(window_, id)));
    for (char c : raw)
      if (c != '\r') text += c;
  });
  return text;
}

void DialogWindow::Enable(int id, bool enable) {
  OnWindowThread([&] { EnableWindow(Control(window_, id), enable ? TRUE : FALSE); });
}

void DialogWindow::Show(int id, bool show) {
  OnWindowThread([&] {
    ShowWindow(Control(window_, id), show ? SW_SHOW : SW_HIDE);
    // The bar follows the flash label and goes back to the start at each change, so a new flash
    // does not open with the last one's position.
    if (id == kFlashLabel && progress_ != nullptr) {
      SendMessageW(H(progress_), PBM_SETPOS, 0, 0);
      ShowWindow(H(progress_), show ? SW_SHOW : SW_HIDE);
    }
  });
}

void DialogWindow::RedrawNow(int id) {
  // Paints what is already marked for redrawing at once, without waiting for the message loop to
  // get to it.
  OnWindowThread([&] { UpdateWindow(Control(window_, id)); });
}

int DialogWindow::SelCount(int id) {
  int n = 0;
  OnWindowThread([&] { n = static_cast<int>(SendDlgItemMessageW(H(window_), id, LB_GETSELCOUNT, 0, 0)); });
  return n;
}

std::vector<int> DialogWindow::SelItems(int id) {
  std::vector<int> items;
  OnWindowThread([&] {
    const int n = static_cast<int>(SendDlgItemMessageW(H(window_), id, LB_GETSELCOUNT, 0, 0));
    // Covers an empty selection and LB_ERR, which is negative, before the count is used as a size.
    if (n <= 0) return;
    items.resize(static_cast<std::size_t>(n));
    const int got = static_cast<int>(
        SendDlgItemMessageW(H(window_), id, LB_GETSELITEMS, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(items.data())));
    items.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  });
  return items;
}

int DialogWindow::Count(int id) {
  int n = 0;
  OnWindowThread([&] { n = static_cast<int>(SendDlgItemMessageW(H(window_), id, LB_GETCOUNT, 0, 0)); });
  return n;
}

void DialogWindow::AddItem(int id, const std::string& text) {
  OnWindowThread([&] {
    const std::wstring wide = Wide(text);
    SendDlgItemMessageW(H(window_), id, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  });
}

void DialogWindow::SetHorizontalExtent(int id, int pixels) {
  OnWindowThread([&] { SendDlgItemMessageW(H(window_), id, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(pixels), 0); });
}

void DialogWindow::SelRange(int id, bool select, int first, int last) {
  OnWindowThread([&] {
    // An empty list gives 0 to -1 and ends here; passed on, a first index past the last would mean
    // "deselect" to LB_SELITEMRANGEEX.
    if (last < first) return;
    if (select) {
      SendDlgItemMessageW(H(window_), id, LB_SELITEMRANGEEX, static_cast<WPARAM>(first), static_cast<LPARAM>(last));
      return;
    }
    // LB_SELITEMRANGEEX deselects only when its first index is past its
    // last, so a range of one entry would be selected instead: deselect
    // with the plain range message, whose flag says which.
    if (first >= 0 && last <= 0xFFFF) {
      // Both indexes are packed into 16 bits each, hence the limit above: 70000 would arrive as
      // 4464.
      SendDlgItemMessageW(H(window_), id, LB_SELITEMRANGE, FALSE, MAKELPARAM(first, last));
      return;
    }
    // Longer lists are deselected entry by entry, as this message takes a full-width index.
    for (int i = first; i <= last; ++i) SendDlgItemMessageW(H(window_), id, LB_SETSEL, FALSE, static_cast<LPARAM>(i));
  });
}

bool DialogWindow::Ask(const std::string& text, const std::string& caption, bool okCancel, bool question,
                       bool warning) {
  bool ok = false;
  OnWindowThread([&] {
    if (ending_) return;  // answered as cancelled: no one is left to answer it
    UINT type = okCancel ? MB_OKCANCEL : MB_OK;
    if (question) type |= MB_ICONQUESTION;
    if (warning) type |= MB_ICONWARNING;
    // A box enables its owner when it closes: a dialog disabled for a flash
    // stays disabled after a box the flash shows on its way.
    const bool wasEnabled = IsWindowEnabled(H(window_)) != FALSE;
    // Anything but IDOK counts as cancelled, a box that could not be shown included.
    ok = MessageBoxW(H(window_), Wide(text).c_str(), Wide(caption).c_str(), type) == IDOK;
    if (!wasEnabled) EnableWindow(H(window_), FALSE);
  });
  return ok;
}

void DialogWindow::Beep(bool warning) {
  OnWindowThread([&] { MessageBeep(warning ? MB_ICONWARNING : MB_OK); });
}

void DialogWindow::ShowNotice(const std::string& text, const std::string& caption) {
  OnWindowThread([&] {
    if (ending_) return;
    // A notice still open is reused and gets the new text below; a new one is made when there was
    // none or the operator has closed it. It is modeless, so the job and the dialog go on behind
    // it.
    if (notice_ == nullptr || !IsWindow(H(notice_)))
      notice_ = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kNoticeDialog), H(window_),
                                   NoticeProc, reinterpret_cast<LPARAM>(events_));
    if (notice_ == nullptr) return;
    SetWindowTextW(H(notice_), Wide(caption).c_str());
    SetDlgItemTextW(H(notice_), kNoticeText, Wide(text).c_str());
    ShowWindow(H(notice_), SW_SHOW);
    SetForegroundWindow(H(notice_));
  });
}

void DialogWindow::CloseNotice() {
  OnWindowThread([&] {
    if (notice_ != nullptr && IsWindow(H(notice_))) DestroyWindow(H(notice_));
    notice_ = nullptr;
  });
}

std::optional<std::string> DialogWindow::ChooseFile(const std::string& filter) {
  std::optional<std::string> chosen;
  OnWindowThread([&] {
    if (ending_) return;
    // "a|b|c|d||" becomes "a\0b\0c\0d\0\0".
    std::wstring filters = Wide(filter);
    for (wchar_t& c : filters)
      if (c == L'|') c = L'\0';
    filters.push_back(L'\0');
    // All zeros, so the file dialog opens with no name filled in. After a choice the path ends at
    // the first null, where c_str() stops reading.
    std::wstring path(32768, L'\0');
    OPENFILENAMEW open{};
    open.lStructSize = sizeof open;
    open.hwndOwner = nullptr;
    open.lpstrFilter = filters.c_str();
    open.nFilterIndex = 1;
    open.lpstrFile = path.data();
    open.nMaxFile = static_cast<DWORD>(path.size());
    // The dialog moves the process's current folder as the operator browses
    // unless told not to; files named relative to it on the command line
    // would then be saved in the folder last browsed.
    open.Flags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_EXPLORER | OFN_NOCHANGEDIR;
    if (GetOpenFileNameW(&open)) chosen = Narrow(path.c_str());
  });
  return chosen;
}

void DialogWindow::ShowAbout(const std::string& versionText) {
  OnWindowThread([&] {
    if (ending_) return;
    const std::wstring text = Wide(versionText);
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kAboutDialog), H(window_), AboutProc,
                    reinterpret_cast<LPARAM>(text.c_str()));
  });
}

void DialogWindow::End() {
  // Marks the modal loop to end; Run returns after the message in hand has been dealt with, so
  // work that calls this still finishes.
  OnWindowThread([&] { EndDialog(H(window_), IDCANCEL); });
}

void DialogWindow::SetProgress(int block, int blocks) {
  OnWindowThread([&] {
    if (progress_ == nullptr) return;
    // A restarted flash reports 0 of 0, which empties the bar and leaves its range alone.
    if (blocks <= 0) {
      SendMessageW(H(progress_), PBM_SETPOS, 0, 0);
      return;
    }
    // The range is set with each block, as the number of blocks may differ from one flash to the
    // next. Block 3 of 12 fills a quarter.
    SendMessageW(H(progress_), PBM_SETRANGE32, 0, blocks);
    SendMessageW(H(progress_), PBM_SETPOS, static_cast<WPARAM>(block), 0);
  });
}

}  // namespace quarnell::win32

namespace quarnell::win32 {

// Only a stream without a handle is pointed at the console, so output redirected to a file or a
// pipe stays there. If the parent has no console to attach to, the streams are left as they are.
void ReachParentConsole() {
  const auto missing = [](DWORD stream) {
    const HANDLE handle = GetStdHandle(stream);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE;
  };
  const bool output = missing(STD_OUTPUT_HANDLE), error = missing(STD_ERROR_HANDLE);
  if (!output && !error) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (output) std::freopen("CONOUT$", "w", stdout);
  if (error) std::freopen("CONOUT$", "w", stderr);
}

void ErrorBox(const std::string& caption, const std::string& text) {
  MessageBoxW(nullptr, Wide(text).c_str(), Wide(caption).c_str(), MB_OK | MB_ICONERROR);
}

// Copies the pixels from the screen, not from the window, so the window has to be in view and
// uncovered when this is called.
bool SaveWindowPicture(void* window, const std::string& path) {
  RECT r;
  if (!GetWindowRect(H(window), &r)) return false;
  const int width = r.right - r.left, height = r.bottom - r.top;
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  const HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  // GetDIBits requires that the bitmap is not selected into a device context, so the old one goes
  // back first.
  SelectObject(memory, old);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // Rows in a BMP are padded to a multiple of 4 bytes: a width of 101 takes 303 bytes, and (303 +
  // 3) & ~3 gives 304.
  const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  std::string pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), '\0');
  const int rows = GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                             reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  // Tested after the drawing objects have been released, so that a failed copy leaves none behind.
  if (rows != height) return false;
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  // The pixels follow the two headers directly: 14 + 40 = 54 bytes into the file.
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  const HANDLE out = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // A short write counts as a failure, and after one the later parts are skipped; the handle is
  // closed either way.
  bool ok = WriteFile(out, &file, sizeof file, &written, nullptr) && written == sizeof file;
  ok = ok && WriteFile(out, &info, sizeof info, &written, nullptr) && written == sizeof info;
  ok = ok && WriteFile(out, pixels.data(), static_cast<DWORD>(pixels.size()), &written, nullptr) &&
       written == pixels.size();
  CloseHandle(out);
  return ok;
}

}  // namespace quarnell::win32
