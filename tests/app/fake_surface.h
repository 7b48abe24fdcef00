// A window surface that records every operation as a line of text, answers
// message boxes and the file dialog as the test says, and keeps the list,
// texts and enabled states so the dialog logic can be driven without a toolkit.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/window_surface.h"

namespace quarnell::testing {

class FakeSurface : public WindowSurface {
 public:
  void SetWindowText(int id, const std::string& text) override {
    Log("text " + std::to_string(id) + " " + text);
    std::lock_guard g(lock_);
    texts_[id] = text;
  }
  std::string GetWindowText(int id) override {
    std::lock_guard g(lock_);
    return texts_[id];
  }
  void EnableWindow(int id, bool enable) override {
    Log((enable ? "enable " : "disable ") + std::to_string(id));
    std::lock_guard g(lock_);
    enabled_[id] = enable;
  }
  void ShowWindow(int id, bool show) override { Log((show ? "show " : "hide ") + std::to_string(id)); }
  void RedrawNow(int id) override { Log("redraw " + std::to_string(id)); }
  int GetSelCount(int) override {
    std::lock_guard g(lock_);
    return static_cast<int>(selection_.size());
  }
  std::vector<int> GetSelItems(int) override {
    std::lock_guard g(lock_);
    return selection_;
  }
  int GetCount(int) override {
    std::lock_guard g(lock_);
    return static_cast<int>(entries_.size());
  }
  void AddString(int id, const std::string& text) override {
    Log("add " + std::to_string(id) + " " + text);
    std::lock_guard g(lock_);
    entries_.push_back(text);
  }
  void SetHorizontalExtent(int id, int pixels) override {
    Log("extent " + std::to_string(id) + " " + std::to_string(pixels));
  }
  void SelItemRange(int id, bool select, int first, int last) override {
    Log(std::string(select ? "select " : "unselect ") + std::to_string(id) + " " + std::to_string(first) + "-" +
        std::to_string(last));
    std::lock_guard g(lock_);
    selection_.clear();
    if (select)
      for (int i = first; i <= last; ++i) selection_.push_back(i);
  }
  int MessageBox(const std::string& text, const std::string& caption, unsigned type) override {
    Log("box [" + caption + "] " + text + " (" + std::to_string(type) + ")");
    return answer;
  }
  void MessageBeep(unsigned type) override { Log("beep " + std::to_string(type)); }
  void ShowBusyNotice(const std::string& text, const std::string& caption) override {
    Log("notice [" + caption + "] " + text);
  }
  void HideBusyNotice() override { Log("drop notice"); }
  std::optional<std::string> ChooseFile(const std::string& filter) override {
    Log("choose " + filter);
    return chosenFile;
  }
  void ShowAboutBox() override { Log("about"); }
  void EndDialog() override { Log("end"); }
  // With a probe set (the runner's busy state, say), a window-thread step is
  // logged as its bounds, with whether the probe was still set when it ended.
  void OnWindowThread(const std::function<void()>& work) override {
    if (!afterStepProbe) return work();
    Log("step {");
    work();
    Log(std::string("} busy ") + (afterStepProbe && afterStepProbe() ? "yes" : "no"));
  }

  void Select(std::vector<int> indices) {
    std::lock_guard g(lock_);
    selection_ = std::move(indices);
  }
  bool Enabled(int id) {
    std::lock_guard g(lock_);
    return enabled_.count(id) ? enabled_[id] : true;
  }
  std::vector<std::string> Log() {
    std::lock_guard g(lock_);
    return log_;
  }
  std::vector<std::string> Entries() {
    std::lock_guard g(lock_);
    return entries_;
  }
  // The log lines that start with prefix.
  std::vector<std::string> Lines(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : Log())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

  int answer = IDOK;
  std::optional<std::string> chosenFile;
  std::function<bool()> afterStepProbe;

 private:
  void Log(const std::string& line) {
    std::lock_guard g(lock_);
    log_.push_back(line);
  }
  std::mutex lock_;
  std::vector<std::string> log_;
  std::map<int, std::string> texts_;
  std::map<int, bool> enabled_;
  std::vector<std::string> entries_;
  std::vector<int> selection_;
};

}  // namespace quarnell::testing
