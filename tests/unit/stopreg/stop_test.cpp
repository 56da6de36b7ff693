// CloseRunningApp, StopEngine and FindProcesses with real stand-in
// processes under shortened bounds.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "fixture.h"
#include "setup/core/errors.h"
#include "setup/payload/stop_running.h"
#include "setup/win32/paths.h"

namespace Tesserine::Setup {
namespace {

using Testing::PauseCounter;
using Testing::StandinApp;
using Testing::StandinEngine;

using StopTest = Testing::ProcessTest;

// Each lookup must return exactly one id, so the sibling FindInside2, whose path begins with the
// text of FindInside, catches a match by bare string prefix. The matching copy lies two folders
// deep, so subfolders count as inside.
TEST_F(StopTest, FindProcessesKeepsOnlyCopiesInsideTheFolderWhateverItsSpelling) {
  std::wstring inside = NewFolder(L"FindInside");
  std::wstring sibling = AdoptFolder(inside + L"2");  // begins with the folder's name
  std::wstring deep = Place(StandinApp(), inside, L"sub\\deeper\\Tesserine.exe", "record=1\n");
  std::wstring next = Place(StandinApp(), sibling, L"Tesserine.exe", "record=1\n");
  HANDLE deepCopy = StartReady(deep);
  HANDLE siblingCopy = StartReady(next);

  // CharUpperW rewrites the buffer in place and keeps its length. The three spellings then cover
  // the plain path, upper case with two trailing backslashes, and one trailing backslash.
  std::wstring upper = inside;
  CharUpperW(upper.data());
  for (const std::wstring& spelling : {inside, upper + L"\\\\", inside + L"\\"}) {
    installer_.TargetDir = spelling;
    EXPECT_EQ(installer_.FindProcesses(L"tesserine"),
              std::vector<uint32_t>{GetProcessId(deepCopy)})
        << Utf8FromUtf16(spelling);
    // A copy does run in the folder here, so an empty list shows that the exe name filters as well
    // as the folder.
    EXPECT_TRUE(installer_.FindProcesses(L"quorvane").empty());
  }
  EXPECT_TRUE(Running(siblingCopy));
}

TEST_F(StopTest, NothingRunningMeansNoSleepNoLineNoWait) {
  installer_.TargetDir = NewFolder(L"CloseNone");
  PauseCounter pauses;
  Stopwatch watch;
  installer_.CloseRunningApp();
  EXPECT_EQ(PauseCounter::Count(), 0);
  EXPECT_LT(watch.ElapsedMs(), 2000);
  EXPECT_TRUE(Logged().empty());
}

TEST_F(StopTest, ListeningCopyIsAskedAndQuitsByItself) {
  installer_.TargetDir = NewFolder(L"CloseListening");
  HANDLE app = StartReady(Place(StandinApp(), installer_.TargetDir, L"Tesserine.exe", "record=1\n"));
  installer_.CloseRunningApp();
  EXPECT_EQ(Logged(), std::vector<std::string>{"Asked the running copy to close."});
  ASSERT_EQ(WaitForSingleObject(app, 5000), WAIT_OBJECT_0);
  // Exit code 0 tells a voluntary exit from a termination, which leaves -1 in the next test.
  EXPECT_EQ(ExitCode(app), 0) << "it quit by itself, not terminated";
}

TEST_F(StopTest, CopyThatStaysIsTerminatedAfterTheWait) {
  // Both rows end in termination. They differ in the log: a copy that ignores the request was
  // still asked, while with exit-event=none no request is logged and the "Ended process" line
  // stands alone.
  struct Case {
    const char* behaviour;
    std::vector<std::string> firstLines;  // before the "Ended process" line
  } cases[] = {
      {"record=1\nexit-event=ignore\n", {"Asked the running copy to close."}},
      {"record=1\nexit-event=none\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour);
    // The framework runs SetUp and TearDown once around the whole test, so the loop repeats them
    // by hand to give each row a fresh fixture.
    TearDown();
    SetUp();
    Bounds().AppQuitMs = 1000;
    installer_.TargetDir = NewFolder(L"CloseStays");
    HANDLE app = StartReady(Place(StandinApp(), installer_.TargetDir, L"Tesserine.exe", c.behaviour));
    PauseCounter pauses;
    Stopwatch watch;
    installer_.CloseRunningApp();
    EXPECT_GE(watch.ElapsedMs(), 1000);
    // A 1000 ms wait at 200 ms steps allows about five lookups. The floor of 3 leaves room for
    // sleeps that overrun.
    EXPECT_GE(PauseCounter::Count(), 3);  // looked up every 200 ms
    std::vector<std::string> expected = c.firstLines;
    expected.push_back(Utf8FromUtf16(EndedProcessLine(GetProcessId(app))));
    EXPECT_EQ(Logged(), expected);
    // The zero timeout demands that the process has already ended when CloseRunningApp returns,
    // not some time later.
    ASSERT_EQ(WaitForSingleObject(app, 0), WAIT_OBJECT_0);
    EXPECT_EQ(ExitCode(app), -1) << "terminated with 0xFFFFFFFF";
  }
}

// The request reaches a copy outside the folder, so it is logged, but the wait and the termination
// look only at the target folder. Zero pauses and a process that still runs prove both.
TEST_F(StopTest, CopyFromAnotherFolderIsSignalledButNeverTouched) {
  installer_.TargetDir = NewFolder(L"CloseMine");
  HANDLE other = StartReady(
      Place(StandinApp(), NewFolder(L"CloseOther"), L"Tesserine.exe", "record=1\nexit-event=ignore\n"));
  PauseCounter pauses;
  installer_.CloseRunningApp();
  EXPECT_EQ(Logged(), std::vector<std::string>{"Asked the running copy to close."});
  EXPECT_EQ(PauseCounter::Count(), 0);
  EXPECT_TRUE(Running(other));
}

TEST_F(StopTest, EngineNotRunningIsLeftAlone) {
  installer_.TargetDir = NewFolder(L"EngineNone");
  std::wstring stopProgram =
      Place(StandinEngine(), installer_.TargetDir, L"engine\\quorvane.exe", "record=1\n");
  // Progress and status get recognisable values first, so that the checks below can tell "left
  // alone" from "reset to a default".
  installer_.Progress = 3;
  installer_.Status.Set(L"Closing Tesserine");
  installer_.StopEngine();
  EXPECT_EQ(installer_.Progress.load(), 3);
  EXPECT_EQ(installer_.Status.Get(), L"Closing Tesserine");
  EXPECT_TRUE(Logged().empty());
  EXPECT_EQ(CallsOf(stopProgram), "") << "no stop command";
}

TEST_F(StopTest, EngineStopsThroughItsStopCommand) {
  // The space in the folder name puts the stop command's path through the case where quoting
  // matters.
  installer_.TargetDir = NewFolder(L"Engine Stops");
  std::wstring engine =
      Place(StandinEngine(), installer_.TargetDir, L"engine\\quorvane.exe", "record=1\n");
  HANDLE running = StartReady(engine);
  // The running engine and the stop command are the same exe and share one record. Cutting off
  // what the start wrote leaves the stop call alone to compare.
  std::string started = CallsOf(engine);
  installer_.StopEngine();
  EXPECT_EQ(installer_.Progress.load(), 4);
  EXPECT_EQ(installer_.Status.Get(), L"Turning the split off");
  EXPECT_EQ(Logged(), std::vector<std::string>{"Turning the split off"});
  EXPECT_EQ(WaitForSingleObject(running, 0), WAIT_OBJECT_0);
  EXPECT_EQ(CallsOf(engine).substr(started.size()), CallLine(engine, "stop"));
}

TEST_F(StopTest, EngineThatStaysFailsTheInstallAndKeepsRunning) {
  // In the first row the engine runs from old, so engine\quorvane.exe does not exist and asking it
  // fails, which adds a second log line. In the second row the command can be started but has no
  // effect, and no further line appears.
  struct Case {
    const char* name;
    const wchar_t* runsFrom;   // where the running engine's exe lies
    const char* behaviour;
    bool stopProgramThere;     // engine\quorvane.exe exists
  } cases[] = {
      {"stop program missing", L"old\\quorvane.exe", "record=1\n", false},
      {"ignores its stop command", L"engine\\quorvane.exe", "record=1\nstop=ignore\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Bounds().StopCommandMs = 1000;
    Bounds().EngineGoneMs = 800;
    installer_.TargetDir = NewFolder(L"EngineStays");
    HANDLE engine = StartReady(Place(StandinEngine(), installer_.TargetDir, c.runsFrom, c.behaviour));
    try {
      installer_.StopEngine();
      ADD_FAILURE() << "StopEngine returned";
    } catch (const InstallFailed& failed) {
      EXPECT_EQ(failed.Message(), kEngineWontStopSentence);
    }
    std::vector<std::string> logged = Logged();
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged[0], "Turning the split off");
    if (c.stopProgramThere) {
      EXPECT_EQ(logged.size(), 1u);
    } else {
      ASSERT_EQ(logged.size(), 2u);
      // rfind with position 0 tests for a prefix. The next check only asks that some reason
      // follows, without fixing its wording.
      EXPECT_EQ(logged[1].rfind("Could not ask the split to stop: ", 0), 0u) << logged[1];
      EXPECT_GT(logged[1].size(), std::string("Could not ask the split to stop: ").size());
    }
    // Unlike the app, an engine that stays is not terminated: the install fails and the engine
    // goes on running.
    EXPECT_TRUE(Running(engine));
  }
}

}  // namespace
}  // namespace Tesserine::Setup
