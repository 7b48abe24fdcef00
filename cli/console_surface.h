// The window operations on a console: the status line and message boxes
// become printed lines, the list collects its entries, and the path and
// selection are what the command line named.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/window_surface.h"

namespace quarnell {

class ConsoleSurface : public WindowSurface {
 public:
  // Status lines go to status, message boxes to boxes.
  ConsoleSurface(std::FILE* status, std::FILE* boxes) : status_(status), boxes_(boxes) {}

  void SetPath(std::string path) { path_ = std::move(path); }
  // The controllers to act on, as list indices, in the order to take them.
  void SetSelection(std::vector<int> indices) { selection_ = std::move(indices); }
  const std::vector<std::string>& Entries() const { return entries_; }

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
  std::optional<std::string> ChooseFile(const std::string&) override { return std::nullopt; }
  void ShowAboutBox() override {}
  void EndDialog() override {}

 private:
  std::FILE* status_;
  std::FILE* boxes_;
  std::string path_;
  std::vector<int> selection_;
  std::vector<std::string> entries_;
};

}  // namespace quarnell
