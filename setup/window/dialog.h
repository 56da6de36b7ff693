// The setup window's callback, its worker thread and the window branch of
// Main.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <memory>

#include "setup/win32/handles.h"

namespace Tesserine::Setup {

// The one callback of every page. Never lets an error out: an error is
// logged as "Window error: " with its full text and answered with S_OK,
// except while the install is being started (see dialog.cpp).
HRESULT CALLBACK TaskDialogCallback(HWND window, UINT notification, WPARAM wParam,
                                    LPARAM lParam, LONG_PTR referenceData) noexcept;

// The background thread that runs the install. The thread never keeps the
// process alive: when Main returns, the process ends with it.
class WorkerThread {
 public:
  using Body = void (*)() noexcept;

  // Created suspended; Start lets it run.
  explicit WorkerThread(Body body);
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // `self` is the shared owner the thread keeps while it runs.
  static void Start(const std::shared_ptr<WorkerThread>& self);

  // True once the body has returned. Everything the body wrote is visible to
  // the caller from then on (the end is released by the worker and acquired
  // here).
  bool Ended() const noexcept { return ended_.load(std::memory_order_acquire); }

 private:
  static DWORD WINAPI ThreadMain(void* parameter) noexcept;

  Body body_;
  std::atomic<bool> ended_{false};
  Win32::UniqueHandle thread_;
  std::shared_ptr<WorkerThread> keepAlive_;  // set from Start until the body returns
};

// What the window calls outside itself; tests replace these.
struct WindowSeamSet {
  bool (*IsRuntimeInstalled)();
  WorkerThread::Body WorkerBody;
  void (*LaunchApp)() noexcept;
};
WindowSeamSet& WindowSeams();

// Main's window branch: shows the welcome page and runs the dialog until it
// closes. 0 when it closed on the installed page, else 1.
int RunWindowMode() noexcept;

}  // namespace Tesserine::Setup
