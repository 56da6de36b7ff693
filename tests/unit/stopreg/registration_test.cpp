// RegisterApp and LaunchApp with the real stand-in app.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "fixture.h"
#include "setup/core/errors.h"
#include "setup/payload/registration.h"
#include "setup/win32/paths.h"

namespace Tesserine::Setup {
namespace {

using Testing::StandinApp;

using RegisterTest = Testing::ProcessTest;

TEST_F(RegisterTest, ExitCodeDecidesAndEveryFailureIsLoggedThenRaised) {
  struct Case {
    const char* behaviour;
    const char* line;  // nullptr: registered, nothing logged
    bool leftRunning;
  } cases[] = {
      {"register=0\n", nullptr, false},
      {"register=1\n", "Registering failed with code 1.", false},
      {"register=crash\n", "Registering failed with code -1073741819.", false},
      {"register=hang\n", "Registering failed.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour);
    TearDown();
    SetUp();
    Bounds().RegisterMs = 1500;
    installer_.TargetDir = NewFolder(L"Reg Test ");  // a blank, as under Program Files
    std::wstring app = Place(StandinApp(), installer_.TargetDir, L"Tesserine.exe",
                             std::string("record=1\n") + c.behaviour);
    bool failed = false;
    try {
      installer_.RegisterApp();
    } catch (const InstallFailed& error) {
      failed = true;
      EXPECT_EQ(error.Message(), kRegisterFailedSentence);
    }
    EXPECT_EQ(failed, c.line != nullptr);
    EXPECT_EQ(Logged(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});

    EXPECT_EQ(CallsOf(app), CallLine(installer_.AppExePath(), "--register"));
    EXPECT_EQ(installer_.FindProcesses(L"Tesserine").size(), c.leftRunning ? 1u : 0u);
  }
}

TEST_F(RegisterTest, MissingAppIsAnErrorOfItsOwnNotAFailedRegistration) {
  installer_.TargetDir = NewFolder(L"RegMissing");
  EXPECT_THROW(installer_.RegisterApp(), WindowsError);
  EXPECT_TRUE(Logged().empty());
}

TEST_F(RegisterTest, LaunchStartsExplorerAndLogsNothing) {
  installer_.TargetDir = NewFolder(L"Launch");
  Stopwatch watch;
  installer_.LaunchApp();
  EXPECT_LT(watch.ElapsedMs(), 5000);
  EXPECT_TRUE(Logged().empty());
}

// With a recording stand-in in explorer.exe's place: the Windows folder's
// explorer.exe gets the quoted app path as its one argument and the setup's
// current folder, and is not waited for.
TEST_F(RegisterTest, LaunchGivesExplorerTheQuotedAppPath) {
  std::wstring explorer = Win32::JoinPath(Win32::WindowsFolder(), L"explorer.exe");
  std::wstring aside = explorer + L".aside";
  ASSERT_TRUE(MoveFileW(explorer.c_str(), aside.c_str()));
  Place(StandinApp(), Win32::WindowsFolder(), L"explorer.exe", "record=1\n");
  installer_.TargetDir = NewFolder(L"Launch Quoted ");
  Stopwatch watch;
  installer_.LaunchApp();
  EXPECT_LT(watch.ElapsedMs(), 5000);
  std::string calls;
  while ((calls = CallsOf(explorer)).empty() && watch.ElapsedMs() < 20000) Sleep(20);
  // The stand-in listens on the exit event once it has recorded: end it so.
  if (HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Tesserine_Exit")) {
    SetEvent(event);
    CloseHandle(event);
  }
  // The stand-in's image can't go while it still runs: retry until it has ended.
  std::error_code ignored;
  Stopwatch ending;
  while (!std::filesystem::remove(explorer, ignored) && ending.ElapsedMs() < 20000) Sleep(50);
  std::filesystem::path file(explorer);
  std::filesystem::remove(file.replace_extension(L".behaviour"), ignored);
  std::filesystem::remove(file.replace_extension(L".calls"), ignored);
  EXPECT_TRUE(MoveFileW(aside.c_str(), explorer.c_str()));

  std::string quoted = "\"" + Utf8FromUtf16(installer_.AppExePath()) + "\"";
  EXPECT_EQ(calls, CallLine(explorer, quoted.c_str()));
  EXPECT_TRUE(Logged().empty());
}

TEST_F(RegisterTest, LaunchWithoutExplorerLogsAndReturns) {
  std::wstring explorer = Win32::JoinPath(Win32::WindowsFolder(), L"explorer.exe");
  std::wstring aside = explorer + L".aside";
  ASSERT_TRUE(MoveFileW(explorer.c_str(), aside.c_str()));
  installer_.TargetDir = NewFolder(L"LaunchNoExplorer");
  installer_.LaunchApp();
  MoveFileW(aside.c_str(), explorer.c_str());
  std::vector<std::string> logged = Logged();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].rfind("Could not start the app: ", 0), 0u) << logged[0];
}

}  // namespace
}  // namespace Tesserine::Setup
