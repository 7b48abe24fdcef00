// The window operations on a console: the status line becomes chatter lines,
// message boxes become results on standard output, the list collects its
// entries, and the path and selection are what the command line named.
#pragma once

#include <string>
#include <vector>

#include "app/window_surface.h"

namespace quarnell {

class ConsoleSurface : public WindowSurface {
 public:
  // boxesToStdout: message boxes are the run's results (flash and reset);
  // otherwise they are chatter like the status line.
  explicit ConsoleSurface(bool boxesToStdout) : boxesToStdout_(boxesToStdout) {}

  void SetPath(std::string path) { path_ = std::move(path); }
  // The controllers to act on, as list indices, in the order to take them.
  void SetSelection(std::vector<int> indices) { selection_ = std::move(indices); }
  const std::vector<std::string>& Entries() const { return entries_; }
  // The message boxes shown, in order.
  const std::vector<std::string>& Boxes() const { return boxes_; }

  void SetWindowText(int id, const std::string& text) override;
  std::string GetWindowText(int id) override;
  void EnableWindow(int, bool) override {}
  void ShowWindow(int, bool) override {}
  void RedrawNow(int) override {}
  int GetSelCount(int) override { return static_cast<int>(selection_.size()); }
  std::vector<int> GetSelItems(int) override { return selection_; }
  int GetCount(int) override { return static_cast<int>(entries_.size()); }
  void AddString(int, const std::string& text) override { entries_.push_back(text); }
  void SetHorizontalExtent(int, int) override {}
  void SelItemRange(int, bool, int, int) override {}
  int MessageBox(const std::string& text, const std::string& caption, unsigned type) override;
  void MessageBeep(unsigned) override {}
  void ShowBusyNotice(const std::string& text, const std::string& caption) override {
    MessageBox(text, caption, MB_OK);
  }
  void HideBusyNotice() override {}
  std::optional<std::string> ChooseFile(const std::string&) override { return std::nullopt; }
  void ShowAboutBox() override {}
  void EndDialog() override {}

 private:
  // A status text that a message box shows as well (the completion of a
  // flash, the failure of a reset) is printed once, by the box.
  bool ShownByABox(const std::string& text) const;

  bool boxesToStdout_;
  std::string path_;
  std::vector<int> selection_;
  std::vector<std::string> entries_;
  std::vector<std::string> boxes_;
};

}  // namespace quarnell
