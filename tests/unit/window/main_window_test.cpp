// Main's window branch: the exit code from the page the dialog closed on,
// the line for a dialog that cannot be shown, and errors before the dialog.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "setup/core/errors.h"
#include "setup/core/program.h"
#include "setup/window/bound.h"
#include "setup/window/dialog.h"
#include "setup/window/pages.h"
#include "tests/support/log_tail.h"

namespace Tesserine::Setup {

using Testing::LogMessagesFrom;
using Testing::LogSize;
namespace {

HRESULT dialogResult = S_OK;
int32_t pageAtClose = 0;
std::wstring shownInstruction;
int dialogCalls = 0;

// Ends at once instead of showing anything. It copies the instruction into a string, so the check
// doesn't depend on the config's memory after Main returns.
HRESULT StandInDialog(const TASKDIALOGCONFIG* config, int* pressed, int* radio, BOOL* verify) {
  ++dialogCalls;
  shownInstruction = config->pszMainInstruction;
  EXPECT_NE(pressed, nullptr);
  EXPECT_EQ(radio, nullptr);
  EXPECT_EQ(verify, nullptr);
  *pressed = IDCANCEL;
  Program::State().Page = pageAtClose;  // as if the callback had moved on
  return dialogResult;
}

// Has the signature of the IsRuntimeInstalled seam but raises instead of answering, as a folder
// that can't be read would.
bool RuntimeFolderUnreadable() {
  throw AccessDenied(L"Access is denied (C:\\Program Files\\dotnet)", ERROR_ACCESS_DENIED);
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    Program::ResetStateForTests();
    saved_ = WindowSeams();
    // A fixed answer keeps the result independent of whether the PC running the tests has the
    // runtime.
    WindowSeams().IsRuntimeInstalled = [] { return true; };
    Bound::ReplaceTaskDialogIndirectForTests(&StandInDialog);
    dialogCalls = 0;
  }
  void TearDown() override {
    Bound::ReplaceTaskDialogIndirectForTests(nullptr);
    WindowSeams() = saved_;
  }
  WindowSeamSet saved_;
};

// Exit code 0 needs both a dialog that was shown and the installed page at its close. The last row
// pairs the installed page with a failed result and still expects 1.
TEST_F(MainWindow, ExitCodeAndLogByHowTheDialogEnded) {
  struct Case {
    const char* name;
    HRESULT result;
    int32_t page;
    int exitCode;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"closed on the welcome page", S_OK, kWelcomePage, 1, {}},
      {"closed on the installed page", S_OK, kInstalledPage, 0, {}},
      {"closed on the failed page", S_OK, kFailedPage, 1, {}},
      {"could not be shown", E_INVALIDARG, kWelcomePage, 1,
       {"The setup window could not be shown (0x80070057)."}},
      {"could not be shown, whatever the page", static_cast<HRESULT>(0x8007000E), kInstalledPage,
       1, {"The setup window could not be shown (0x8007000E)."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program::ResetStateForTests();
    dialogResult = c.result;
    pageAtClose = c.page;
    auto offset = LogSize();
    EXPECT_EQ(Program::Main({L"/NOREGISTER"}), c.exitCode);
    EXPECT_EQ(LogMessagesFrom(offset), c.log);
    // Main opens on the welcome page in every row, whatever page the dialog later closes on.
    EXPECT_EQ(shownInstruction, L"Install Tesserine 1.0.0");
  }
}

TEST_F(MainWindow, ErrorBeforeTheDialogIsLoggedAndExitsOne) {
  WindowSeams().IsRuntimeInstalled = &RuntimeFolderUnreadable;
  auto offset = LogSize();
  EXPECT_EQ(Program::Main({}), 1);
  // The runtime lookup fails before the dialog call is reached, so the log line is the only trace
  // of the error.
  EXPECT_EQ(dialogCalls, 0);
  EXPECT_EQ(LogMessagesFrom(offset),
            std::vector<std::string>{
                "Window error: AccessDenied: Access is denied (C:\\Program Files\\dotnet)"});
}

}  // namespace
}  // namespace Tesserine::Setup
