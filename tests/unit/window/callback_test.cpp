// The dialog callback's decisions, driven with a recording stand-in for
// SendMessageW and a stand-in install the test releases.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "setup/core/errors.h"
#include "setup/core/program.h"
#include "setup/win32/handles.h"
#include "setup/core/text.h"
#include "setup/win32/system_library.h"
#include "setup/window/bound.h"
#include "setup/window/dialog.h"
#include "setup/window/pages.h"
#include "tests/support/log_tail.h"

namespace Tesserine::Setup {

using Testing::LogMessagesFrom;
using Testing::LogSize;
namespace {

// One message as the dialog would have received it, with what it pointed to
// copied while the call ran.
struct Sent {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  std::wstring text;  // SET_ELEMENT_TEXT: the text; NAVIGATE_PAGE: main instruction
  // Holds the page number at the moment of sending, which shows whether the state changed before
  // or after the message went out.
  int32_t pageAtSend = -1;
};

std::vector<Sent> sent;
UINT failOn = 0;  // the stand-in raises once for this message

// Takes the place of SendMessageW. lParam is read as a pointer only for the two messages known to
// carry one; for others the text stays empty. The message is stored before the possible throw, so
// a refused one also counts in sent.
LRESULT Record(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  Sent s{message, wParam, lParam, {}, Program::State().Page};
  if (message == TDM_SET_ELEMENT_TEXT) s.text = reinterpret_cast<const wchar_t*>(lParam);
  if (message == TDM_NAVIGATE_PAGE)
    s.text = reinterpret_cast<const TASKDIALOGCONFIG*>(lParam)->pszMainInstruction;
  sent.push_back(s);
  if (failOn == message) {
    // Disarmed before the throw, so a retry of the same message succeeds.
    failOn = 0;
    throw IoError(L"The dialog refused the message", 0);
  }
  return 0;
}

// The stand-in install: it holds until the test releases it.
Win32::UniqueHandle release;
// The worker reads this after its wait, so a test must set it before it signals the release event.
bool failInstall = false;
void HeldInstall() noexcept {
  // The 30 second limit lets the worker end by itself if a test never signals the event.
  WaitForSingleObject(release.get(), 30000);
  if (failInstall) Program::State().Error = L"The install failed. Run setup again.";
}
void QuickFailingInstall() noexcept { Program::State().Error = L"Not on this PC."; }

int launches = 0;
void CountLaunch() noexcept { ++launches; }

// No window stands behind this value. That works because Record ignores the handle it is given.
HWND const kDialog = reinterpret_cast<HWND>(0x1234);

// Plays the dialog's part by calling the callback directly on the test's thread, so every message
// it causes is in sent when the call returns.
HRESULT Notify(UINT notification, WPARAM wParam = 0) {
  return TaskDialogCallback(kDialog, notification, wParam, 0, 0);
}

// Runs the callback without a dialog: seams replace the worker's body and the app launch, and
// Record replaces SendMessageW. The worker is a real one that holds on the release event, so a
// test decides when the install ends.
class Callback : public ::testing::Test {
 protected:
  void SetUp() override {
    Program::ResetStateForTests();
    saved_ = WindowSeams();
    WindowSeams().WorkerBody = &HeldInstall;
    WindowSeams().LaunchApp = &CountLaunch;
    Bound::ReplaceSendMessageForTests(&Record);
    // A manual-reset event stays signalled once set. A worker that reaches its wait late still
    // passes, and the extra SetEvent in TearDown does no harm.
    release.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    sent.clear();
    failOn = 0;
    failInstall = false;
    launches = 0;
  }
  void TearDown() override {
    // The order matters: the worker is released and waited for before the seams go back, because
    // it uses the release handle and writes to the program state, which the next SetUp replaces.
    SetEvent(release.get());
    if (Program::State().Worker) WaitForEnd();
    Bound::ReplaceSendMessageForTests(nullptr);
    WindowSeams() = saved_;
  }

  // Install on the welcome page, then the installing page's arrival.
  void StartInstall() {
    Program::State().Page = kWelcomePage;
    ASSERT_EQ(Notify(TDN_BUTTON_CLICKED, kInstallButton), S_FALSE);
    ASSERT_EQ(Program::State().Page, kInstallingPage);
    // Record shows no page, so the arrival that a real dialog would report has to be sent by hand.
    // The messages up to here are then dropped, and tests see only what follows.
    Notify(TDN_NAVIGATED);
    sent.clear();
  }

  void WaitForEnd() {
    // Polls up to 3000 times at 10 ms, about 30 seconds. Worker must be set, since the loop
    // dereferences it at once.
    for (int i = 0; i < 3000 && !Program::State().Worker->Ended(); ++i) Sleep(10);
    ASSERT_TRUE(Program::State().Worker->Ended());
  }

  WindowSeamSet saved_;
};

// For a button click S_OK lets the dialog close and S_FALSE keeps it open, so only Cancel on the
// installing page is refused. No row starts a worker or changes the page.
TEST_F(Callback, NotificationTable) {
  struct Case {
    const char* name;
    int32_t page;
    UINT notification;
    WPARAM wParam;
    HRESULT result;
    std::vector<UINT> messages;
    int launches;
  };
  // The row with high bits passes 1 shifted left by 32 combined with the Open id and still
  // launches, so only the lower half of wParam may be compared.
  const Case cases[] = {
      {"Cancel on welcome closes", kWelcomePage, TDN_BUTTON_CLICKED, IDCANCEL, S_OK, {}, 0},
      {"Open on welcome is unknown", kWelcomePage, TDN_BUTTON_CLICKED, kOpenButton, S_OK, {}, 0},
      {"installed: Open launches", kInstalledPage, TDN_BUTTON_CLICKED, kOpenButton, S_OK, {}, 1},
      {"installed: high bits ignored", kInstalledPage, TDN_BUTTON_CLICKED,
       (WPARAM{1} << 32) | kOpenButton, S_OK, {}, 1},
      {"installed: Close", kInstalledPage, TDN_BUTTON_CLICKED, IDCLOSE, S_OK, {}, 0},
      {"failed: Close", kFailedPage, TDN_BUTTON_CLICKED, IDCLOSE, S_OK, {}, 0},
      {"failed: Install id", kFailedPage, TDN_BUTTON_CLICKED, kInstallButton, S_OK, {}, 0},
      {"installing: Cancel refused", kInstallingPage, TDN_BUTTON_CLICKED, IDCANCEL, S_FALSE, {}, 0},
      {"installing arrives", kInstallingPage, TDN_NAVIGATED, 0, S_OK, {TDM_ENABLE_BUTTON}, 0},
      {"failed arrives", kFailedPage, TDN_NAVIGATED, 0, S_OK, {}, 0},
      {"tick on welcome", kWelcomePage, TDN_TIMER, 0, S_OK, {}, 0},
      {"tick on installed", kInstalledPage, TDN_TIMER, 0, S_OK, {}, 0},
      {"hyperlink", kWelcomePage, TDN_HYPERLINK_CLICKED, 0, S_OK, {}, 0},
      {"created", kInstallingPage, TDN_CREATED, 0, S_OK, {}, 0},
      {"destroyed", kInstallingPage, TDN_DESTROYED, 0, S_OK, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program::State().Page = c.page;
    // With the page marked as shown, Cancel on the installing page is refused silently. While it
    // is not yet shown, a click sends the navigation again, as a later test checks.
    Program::State().InstallingPageShown = true;
    sent.clear();
    launches = 0;
    EXPECT_EQ(Notify(c.notification, c.wParam), c.result);
    std::vector<UINT> messages;
    for (const Sent& s : sent) messages.push_back(s.message);
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(launches, c.launches);
    EXPECT_EQ(Program::State().Page, c.page);
  }
  // The table compares message numbers only. This repeats the arrival to check the parameters: the
  // button is IDCANCEL, and lParam 0 disables it.
  Program::State().Page = kInstallingPage;
  sent.clear();
  Notify(TDN_NAVIGATED);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].wParam, static_cast<WPARAM>(IDCANCEL));
  EXPECT_EQ(sent[0].lParam, 0);
}

TEST_F(Callback, InstallStartsTheWorkerThenNavigatesOnce) {
  Program::State().TheInstaller.Status.Set(L"Closing Tesserine");
  EXPECT_EQ(Notify(TDN_BUTTON_CLICKED, kInstallButton), S_FALSE);
  ASSERT_TRUE(Program::State().Worker);
  EXPECT_FALSE(Program::State().Worker->Ended());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message, static_cast<UINT>(TDM_NAVIGATE_PAGE));
  EXPECT_EQ(sent[0].wParam, 0u);
  EXPECT_EQ(sent[0].text, L"Installing Tesserine");
  EXPECT_EQ(sent[0].pageAtSend, kInstallingPage);  // so TDN_NAVIGATED sees page 1
  // The record stays readable after the call: Wine's dialog keeps reading it.
  const auto* kept = reinterpret_cast<const TASKDIALOGCONFIG*>(sent[0].lParam);
  EXPECT_EQ(std::wstring(kept->pszMainInstruction), L"Installing Tesserine");
  // 0x8A00 is 0x8000 for a dialog that can be minimised, 0x0800 for timer ticks and 0x0200 for the
  // progress bar. Without the timer flag the dialog would send no TDN_TIMER and polling would
  // never run.
  EXPECT_EQ(kept->dwFlags, 0x8A00);
  EXPECT_EQ(kept->pfCallback, &TaskDialogCallback);

  // Only one worker per process: Install can't be pressed again anyway, and
  // every button of the installing page keeps the dialog open.
  auto first = Program::State().Worker;
  EXPECT_EQ(Notify(TDN_BUTTON_CLICKED, kInstallButton), S_FALSE);
  // Compares with the worker kept from the first click, so a replacement would fail even if it
  // were running.
  EXPECT_EQ(Program::State().Worker, first);
}

TEST_F(Callback, PollingSendsOnlyWhatChanged) {
  StartInstall();
  Installer& installer = Program::State().TheInstaller;
  struct Tick {
    const char* name;
    int32_t progress;
    const wchar_t* status;
    std::vector<std::pair<UINT, std::wstring>> expected;  // text for SET_ELEMENT_TEXT
  };
  // The rows build on each other: each tick is compared with what the one before left behind, so
  // their order matters. For example, going from progress 0 to 3 with the same status sends one
  // message, and going to 62 with a new status sends two.
  const Tick ticks[] = {
      {"first tick sends progress 0 and the status", 0, L"Getting ready",
       {{TDM_SET_PROGRESS_BAR_POS, L""}, {TDM_SET_ELEMENT_TEXT, L"Getting ready\u2026"}}},
      {"nothing changed", 0, L"Getting ready", {}},
      {"progress only", 3, L"Getting ready", {{TDM_SET_PROGRESS_BAR_POS, L""}}},
      {"status only", 3, L"Closing Tesserine", {{TDM_SET_ELEMENT_TEXT, L"Closing Tesserine\u2026"}}},
      {"letter case is a change", 3, L"closing Tesserine",
       {{TDM_SET_ELEMENT_TEXT, L"closing Tesserine\u2026"}}},
      {"an equal new text is not", 3, L"closing Tesserine", {}},
      {"both, progress first", 62, L"Copying files",
       {{TDM_SET_PROGRESS_BAR_POS, L""}, {TDM_SET_ELEMENT_TEXT, L"Copying files\u2026"}}},
  };
  for (const Tick& t : ticks) {
    SCOPED_TRACE(t.name);
    // The test writes what an install would write. The held worker touches neither value, so
    // nothing races with these lines.
    installer.Progress.store(t.progress);
    installer.Status.Set(t.status);
    sent.clear();
    EXPECT_EQ(Notify(TDN_TIMER), S_OK);
    // Fatal on purpose, because the loop below indexes the expected list by the position in sent.
    ASSERT_EQ(sent.size(), t.expected.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].message, t.expected[i].first);
      if (sent[i].message == TDM_SET_PROGRESS_BAR_POS) {
        EXPECT_EQ(sent[i].wParam, static_cast<WPARAM>(t.progress));
        EXPECT_EQ(sent[i].lParam, 0);
      } else {
        EXPECT_EQ(sent[i].wParam, static_cast<WPARAM>(TDE_CONTENT));
        EXPECT_EQ(sent[i].text, t.expected[i].second);
      }
    }
  }
  // The change test works on the raw status, and the ellipsis is added only to the text that is
  // sent. Storing the decorated text would make every later tick look like a change.
  EXPECT_EQ(Program::State().LastStatus, L"Copying files");  // without the ellipsis
  EXPECT_EQ(Program::State().LastProgress, 62);
}

// An empty status is skipped without holding back the progress: the first tick still sends its
// position.
TEST_F(Callback, EmptyStatusIsNotSent) {
  StartInstall();
  Program::State().TheInstaller.Status.Set(L"");
  Notify(TDN_TIMER);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message, static_cast<UINT>(TDM_SET_PROGRESS_BAR_POS));
}

TEST_F(Callback, EndedWorkerMovesToTheEndPageAndNothingElse) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failed" : "installed");
    SetUp();
    failInstall = fails;
    StartInstall();
    // This tick reports the starting progress, so the 100 set below is a real change that polling
    // would send if it still ran.
    Notify(TDN_TIMER);
    Installer& installer = Program::State().TheInstaller;
    installer.Progress.store(100);
    installer.Status.Set(L"Done");
    SetEvent(release.get());
    // Without this wait the next tick could find the worker still running and send progress 100
    // instead of moving on.
    WaitForEnd();
    sent.clear();
    EXPECT_EQ(Notify(TDN_TIMER), S_OK);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message, static_cast<UINT>(TDM_NAVIGATE_PAGE));
    EXPECT_EQ(sent[0].text, fails ? L"Tesserine wasn't installed" : L"Tesserine is installed");
    EXPECT_EQ(Program::State().Page, fails ? kFailedPage : kInstalledPage);
    // The worker is dropped with the move to the end page, which is also why the stray tick below
    // finds nothing to poll.
    EXPECT_FALSE(Program::State().Worker);
    EXPECT_NE(Program::State().LastProgress, 100);

    sent.clear();
    Notify(TDN_TIMER);  // the end page asks for no ticks; a stray one does nothing
    EXPECT_TRUE(sent.empty());
  }
}

TEST_F(Callback, WorkerEndingBeforeTheInstallingPageShows) {
  WindowSeams().WorkerBody = &QuickFailingInstall;
  StartInstall();  // the page still arrives and Cancel is disabled
  WaitForEnd();
  // A single tick is enough: the ended worker is noticed before any progress or status goes out,
  // so the navigation is the only message.
  Notify(TDN_TIMER);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, L"Tesserine wasn't installed");
  EXPECT_EQ(Program::State().Page, kFailedPage);
}

TEST_F(Callback, ErrorOnATickIsLoggedAndPollingGoesOn) {
  StartInstall();
  // Taken after the install has started, so that only lines written by the failing tick are
  // compared.
  auto offset = LogSize();
  failOn = TDM_SET_PROGRESS_BAR_POS;
  EXPECT_EQ(Notify(TDN_TIMER), S_OK);
  EXPECT_EQ(LogMessagesFrom(offset),
            std::vector<std::string>{"Window error: IOError: The dialog refused the message"});
  EXPECT_EQ(Program::State().Page, kInstallingPage);

  // The progress that failed is not sent again; the status follows now.
  sent.clear();
  Notify(TDN_TIMER);
  // The error cut the first tick short before its status was sent. The progress already counts as
  // reported, so this tick sends the status alone.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, L"Getting ready\u2026");
}

TEST_F(Callback, FailedMoveToInstallingKeepsTheDialogOpenAndIsRetried) {
  auto offset = LogSize();
  failOn = TDM_NAVIGATE_PAGE;
  EXPECT_EQ(Notify(TDN_BUTTON_CLICKED, kInstallButton), S_FALSE);  // not closed: it installs
  ASSERT_TRUE(Program::State().Worker);
  // The page number moves on even though the navigation was refused, so it can't tell which page
  // is really on show.
  EXPECT_EQ(Program::State().Page, kInstallingPage);
  auto log = LogMessagesFrom(offset);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Window error: IOError: The dialog refused the message");

  // Still on the welcome page: any button keeps it open and moves on.
  sent.clear();
  EXPECT_EQ(Notify(TDN_BUTTON_CLICKED, IDCANCEL), S_FALSE);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, L"Installing Tesserine");
  // The arrival ends the retries: before it any button sends the navigation again, after it the
  // same Cancel sends nothing.
  Notify(TDN_NAVIGATED);
  sent.clear();
  EXPECT_EQ(Notify(TDN_BUTTON_CLICKED, IDCANCEL), S_FALSE);
  EXPECT_TRUE(sent.empty()) << "once shown, buttons do nothing";
}

TEST_F(Callback, WorkerWritesAreVisibleOnceEnded) {
  failInstall = true;
  StartInstall();
  SetEvent(release.get());
  WaitForEnd();
  // The text is written on the worker's thread and read here without a lock, so Ended may turn
  // true only after the body's writes are visible.
  EXPECT_EQ(Program::State().Error, L"The install failed. Run setup again.");
}

TEST(Binding, FailuresRaiseTheirKindAndKeepTheLastError) {
  struct Case {
    const wchar_t* library;
    const char* function;
    const char* kind;  // nullptr: binds
  };
  const Case cases[] = {
      {L"user32.dll", "SendMessageW", nullptr},
      {L"comctl32.dll", "InitCommonControlsEx", nullptr},
      {L"tesserine-no-such-library.dll", "SendMessageW", "MissingLibrary"},
      {L"user32.dll", "TesserineNoSuchFunction", "MissingFunction"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    // An arbitrary marker. It must survive the call whether binding succeeds or raises, so callers
    // can still read the error code they had before.
    SetLastError(4242);
    std::string kind;
    try {
      EXPECT_NE(Win32::BindSystemFunction(c.library, c.function), nullptr);
    } catch (const SetupError& error) {
      // Narrows the kind one character at a time, which is enough for the plain ASCII names
      // compared here. The string stays empty when nothing is raised.
      kind = std::string(error.Kind().begin(), error.Kind().end());
    }
    EXPECT_EQ(GetLastError(), 4242u);
    EXPECT_EQ(kind, c.kind ? c.kind : "");
  }
}

TEST(Binding, ResultCodesAreWrittenAsEightUpperCaseDigits) {
  EXPECT_EQ(HexCode(E_INVALIDARG), L"0x80070057");
  // The input is written with a small e and the result has a capital one. The value 1 below shows
  // the padding with zeros to eight digits.
  EXPECT_EQ(HexCode(static_cast<HRESULT>(0x8007000e)), L"0x8007000E");
  EXPECT_EQ(HexCode(1), L"0x00000001");
}

}  // namespace
}  // namespace Tesserine::Setup
