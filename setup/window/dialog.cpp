#include "setup/window/dialog.h"

#include <string>

#include "setup/core/errors.h"
#include "setup/core/program.h"
#include "setup/core/text.h"
#include "setup/win32/win32_error.h"
#include "setup/window/bound.h"
#include "setup/window/pages.h"

namespace Tesserine::Setup {

// --- the worker --------------------------------------------------------------

WorkerThread::WorkerThread(Body body) : body_(body) {
  thread_.reset(CreateThread(nullptr, 0, &WorkerThread::ThreadMain, this, CREATE_SUSPENDED,
                             nullptr));
  if (!thread_) Win32::ThrowLastError(Win32::Facility::Process, L"the install thread");
}

void WorkerThread::Start(const std::shared_ptr<WorkerThread>& self) {
  self->keepAlive_ = self;
  if (ResumeThread(self->thread_.get()) == static_cast<DWORD>(-1)) {
    self->keepAlive_.reset();
    Win32::ThrowLastError(Win32::Facility::Process, L"the install thread");
  }
}

DWORD WINAPI WorkerThread::ThreadMain(void* parameter) noexcept {
  auto* worker = static_cast<WorkerThread*>(parameter);
  worker->body_();  // noexcept: RunSafely lets no error out
  std::shared_ptr<WorkerThread> self = std::move(worker->keepAlive_);
  worker->ended_.store(true, std::memory_order_release);
  return 0;  // `self` may free the worker here, after which nothing touches it
}

// --- what the window calls outside itself ------------------------------------

namespace {

bool RuntimeInstalled() { return Installer::IsRuntimeInstalled(); }
void LaunchInstalledApp() noexcept { Program::State().TheInstaller.LaunchApp(); }

constexpr UINT kNavigated = TDN_NAVIGATED;
constexpr UINT kButtonClicked = TDN_BUTTON_CLICKED;
constexpr UINT kTimer = TDN_TIMER;

// Logs the error being handled. Called only from inside a catch block.
void LogCurrentError() noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& error) {
      Installer::Log(L"Window error: " + FullTextOf(error));
    } catch (...) {
      Installer::Log(L"Window error: Exception");
    }
  } catch (...) {
    // Out of memory while logging: nothing more can be said.
  }
}

// Moves the dialog to `page`. Windows copies the record while the call
// runs, but Wine's task dialog keeps reading it for as long as the page
// shows (a record gone from the stack stops its timer and buttons), so each
// page's record is kept here for the rest of the process, one slot a page
// number. The texts it points to live that long anyway.
void Navigate(HWND window, const TASKDIALOGCONFIG& page) {
  static TASKDIALOGCONFIG kept[4];
  TASKDIALOGCONFIG& slot = kept[Program::State().Page & 3];
  slot = page;
  Bound::SendMessageW(window, TDM_NAVIGATE_PAGE, 0, reinterpret_cast<LPARAM>(&slot));
}

// The worker has ended: the installed page, or the failed page when a
// sentence was stored. Worker is forgotten once the page is built. A page
// that could not be built has already set Page to its number, so no further
// tick polls; the installing page stays shown and its next button closes
// the dialog with the exit code of that page.
void ShowEndPage(HWND window) {
  ProgramState& state = Program::State();
  TASKDIALOGCONFIG page = state.Error ? FailedPage() : InstalledPage();
  state.Worker.reset();
  Navigate(window, page);
}

// One tick on the installing page.
void Poll(HWND window) {
  ProgramState& state = Program::State();
  if (state.Worker && state.Worker->Ended()) {
    ShowEndPage(window);
    return;  // the final progress and status never reach the installing page
  }
  Installer& installer = state.TheInstaller;
  int32_t progress = installer.Progress.load();
  if (progress != state.LastProgress) {
    state.LastProgress = progress;  // before sending: a failed send is not repeated
    Bound::SendMessageW(window, TDM_SET_PROGRESS_BAR_POS, static_cast<WPARAM>(progress), 0);
  }
  std::wstring status = installer.Status.Get();
  if (status != state.LastStatus) {
    state.LastStatus = status;
    std::wstring shown = status + L"\u2026";
    Bound::SendMessageW(window, TDM_SET_ELEMENT_TEXT, TDE_CONTENT,
                        reinterpret_cast<LPARAM>(shown.c_str()));
  }
}

// Install on the welcome page: the worker first, then the installing page.
// Once the worker runs, the dialog must not close before it has ended, so a
// failure to build or show the installing page is logged and answered with
// S_FALSE; Page is then 1, every button is refused, and the next button
// click tries the move again.
HRESULT StartInstall(HWND window) {
  ProgramState& state = Program::State();
  auto worker = std::make_shared<WorkerThread>(WindowSeams().WorkerBody);
  state.Worker = worker;
  try {
    WorkerThread::Start(worker);
  } catch (...) {
    state.Worker.reset();  // never ran: the dialog may close on the welcome page
    throw;
  }
  try {
    TASKDIALOGCONFIG page = InstallingPage();
    Navigate(window, page);
  } catch (...) {
    state.Page = kInstallingPage;
    LogCurrentError();
  }
  return S_FALSE;
}

// A button on page 1 never closes the dialog. When the installing page has
// not arrived (its move failed), the click moves on instead: to the end page
// once the worker has ended, else to the installing page again.
void RetryInstallingMove(HWND window) {
  ProgramState& state = Program::State();
  if (state.InstallingPageShown) return;
  if (!state.Worker || state.Worker->Ended()) {
    ShowEndPage(window);
  } else {
    TASKDIALOGCONFIG page = InstallingPage();
    Navigate(window, page);
  }
}

HRESULT Handle(HWND window, UINT notification, WPARAM wParam) {
  ProgramState& state = Program::State();
  switch (notification) {
    case kNavigated:
      if (state.Page == kInstallingPage) {
        state.InstallingPageShown = true;
        Bound::SendMessageW(window, TDM_ENABLE_BUTTON, IDCANCEL, 0);
      }
      return S_OK;
    case kButtonClicked: {
      auto button = static_cast<int32_t>(static_cast<uint32_t>(wParam));
      if (state.Page == kWelcomePage && button == kInstallButton) return StartInstall(window);
      if (state.Page == kInstallingPage) {
        try {
          RetryInstallingMove(window);
        } catch (...) {
          LogCurrentError();
        }
        return S_FALSE;
      }
      if (state.Page == kInstalledPage && button == kOpenButton) WindowSeams().LaunchApp();
      return S_OK;
    }
    case kTimer:
      if (state.Page == kInstallingPage) Poll(window);
      return S_OK;
    default:
      return S_OK;
  }
}

}  // namespace

WindowSeamSet& WindowSeams() {
  static WindowSeamSet seams{&RuntimeInstalled, &Program::RunSafely, &LaunchInstalledApp};
  return seams;
}

HRESULT CALLBACK TaskDialogCallback(HWND window, UINT notification, WPARAM wParam, LPARAM,
                                    LONG_PTR) noexcept {
  try {
    return Handle(window, notification, wParam);
  } catch (...) {
    LogCurrentError();
    return S_OK;
  }
}

int RunWindowMode() noexcept {
  try {
    TASKDIALOGCONFIG welcome = WelcomePage();
    int pressed = 0;
    HRESULT result = Bound::TaskDialogIndirect(&welcome, &pressed, nullptr, nullptr);
    if (FAILED(result)) {
      Installer::Log(L"The setup window could not be shown (" + HexCode(static_cast<uint32_t>(result)) + L").");
      return 1;
    }
    // The button that closed the dialog doesn't matter, only the page.
    return Program::State().Page == kInstalledPage ? 0 : 1;
  } catch (...) {
    // Before the dialog showed: building the welcome page (a runtime folder
    // that can't be listed, no memory) or binding the task dialog failed.
    LogCurrentError();
    return 1;
  }
}

}  // namespace Tesserine::Setup
