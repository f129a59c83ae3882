// Test helper: answers the message boxes of this process from a thread of
// its own, one visible box at a time, and keeps their texts. Message boxes
// need a display: tests that use it run under a virtual X server.
#pragma once

#include <windows.h>

#include <string.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class MessageBoxWatcher {
 public:
  // Each box gets the next of answers (IDOK, IDCANCEL); the last answer
  // holds for every later box. Before answering, onBox runs with the text.
  template <class F>
  MessageBoxWatcher(std::vector<int> answers, F onBox)
      : answers_(std::move(answers)), onBox_(onBox) {
    thread_ = std::thread([this] { run(); });
  }
  template <class F>
  MessageBoxWatcher(int answer, F onBox) : MessageBoxWatcher(std::vector<int>{answer}, onBox) {}
  ~MessageBoxWatcher() {
    stop_ = true;
    thread_.join();
  }
  MessageBoxWatcher(const MessageBoxWatcher&) = delete;
  MessageBoxWatcher& operator=(const MessageBoxWatcher&) = delete;

  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> hold(lock_);
    return texts_;
  }

 private:
  static BOOL CALLBACK findBox(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char name[16] = {};
    if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
        GetClassNameA(window, name, sizeof name) && strcmp(name, "#32770") == 0) {
      *reinterpret_cast<HWND*>(found) = window;
      return FALSE;
    }
    return TRUE;
  }
  void run() {
    while (!stop_) {
      HWND box = nullptr;
      EnumWindows(&findBox, reinterpret_cast<LPARAM>(&box));
      if (box && box != answered_) {
        char text[512] = {};
        GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
        size_t seen;
        {
          std::lock_guard<std::mutex> hold(lock_);
          texts_.push_back(text);
          seen = texts_.size();
        }
        onBox_(std::string(text));
        const size_t last = answers_.size();
        const int answer = last == 0 ? IDCANCEL : answers_[(seen < last ? seen : last) - 1];
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
        answered_ = box;
      }
      Sleep(20);
    }
  }

  std::vector<int> answers_;
  std::function<void(const std::string&)> onBox_;
  std::atomic<bool> stop_{false};
  HWND answered_ = nullptr;
  std::mutex lock_;
  std::vector<std::string> texts_;
  std::thread thread_;
};
