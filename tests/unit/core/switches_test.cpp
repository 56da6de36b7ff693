// Switch matching and /DIR= handling, through the same reading Main does.
#include <windows.h>

#include <gtest/gtest.h>

#include "setup/core/program.h"
#include "setup/core/switches.h"
#include "setup/win32/paths.h"

namespace Tesserine::Setup {
namespace {

// ReadSwitches writes its results into state that the whole program shares, so each test starts
// from a reset. S() asks for the state anew at each call and so also sees a reset made halfway
// through a test.
struct Fresh : ::testing::Test {
  void SetUp() override { Program::ResetStateForTests(); }
  ProgramState& S() { return Program::State(); }
};

// Nothing is trimmed and only A to Z are folded. A comparison by language or by compatible
// characters could accept the last two rows, which must stay unmatched.
TEST(SwitchMatching, WholeArgumentAsciiCaseOnly) {
  struct Case {
    const wchar_t* argument;
    bool matches;
  } cases[] = {
      {L"/QUIET", true},   {L"/quiet", true},    {L"/Quiet", true},   {L"/QUIET ", false},
      {L" /QUIET", false}, {L"-QUIET", false},   {L"QUIET", false},   {L"/QUIET=1", false},
      {L"/QUIE", false},   {L"", false},         {L"/QUİET", false},  // dotted capital I
      {L"/ＱUIET", false},  // full-width Q
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesSwitch(c.argument, L"/QUIET"), c.matches) << "argument: [" << c.argument << "]";
  }
}

// The five characters are /DIR= in any ASCII case, and the value is what follows, without the
// quotes at its two ends. For example, "C:\a"b" in quotes loses the first and last quote and keeps
// the one in the middle.
TEST(SwitchMatching, DirByItsFirstFiveCharacters) {
  struct Case {
    const wchar_t* argument;
    bool matches;
    const wchar_t* value;
  } cases[] = {
      {L"/DIR=C:\\x", true, L"C:\\x"},
      {L"/dir=C:\\x", true, L"C:\\x"},
      {L"/DiR=", true, L""},
      {L"/DIR", false, nullptr},
      {L"/DIR:C:\\x", false, nullptr},
      {L"-DIR=C:\\x", false, nullptr},
      {L"/DIR=\"C:\\a b\"", true, L"C:\\a b"},
      {L"/DIR=C:\\a b\"", true, L"C:\\a b"},          // backslash-quote left a stray quote
      {L"/DIR=\"\"C:\\x\"\"", true, L"C:\\x"},       // every quote at both ends
      {L"/DIR=\"C:\\a\"b\"", true, L"C:\\a\"b"},     // inner quotes stay
      {L"/DIR=C:\\a\"b", true, L"C:\\a\"b"},         // no quote at either end: unchanged
      {L"/DIR=\"", true, L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDirSwitch(c.argument), c.matches) << "argument: [" << c.argument << "]";
    // The value is compared only for matching rows, because the others hold a null pointer, which
    // must not be compared with a string.
    if (c.matches) {
      EXPECT_EQ(DirSwitchValue(c.argument), c.value) << "argument: [" << c.argument << "]";
    }
  }
}

TEST_F(Fresh, NoArgumentsIsWindowModeWithEverythingOn) {
  EXPECT_EQ(Program::ReadSwitches({}), RunMode::Window);
  EXPECT_TRUE(S().TheInstaller.Register);
  EXPECT_TRUE(S().TheInstaller.InstallRuntime);
  EXPECT_TRUE(S().ShowOpenButton);
  EXPECT_EQ(S().TheInstaller.TargetDir, Win32::JoinPath(Win32::ProgramFilesFolder(), L"Tesserine"));
  EXPECT_EQ(S().TheInstaller.Status.Get(), L"Getting ready");
  EXPECT_EQ(S().TheInstaller.Progress.load(), 0);
  EXPECT_EQ(S().Page, 0);
  // The two Last values begin unlike the current ones: -1 against a progress of 0, and empty
  // against a status that already has text.
  EXPECT_EQ(S().LastProgress, -1);
  EXPECT_EQ(S().LastStatus, L"");
}

TEST_F(Fresh, MixedCaseFlagsTurnThingsOff) {
  // The unknown switch and the one with a dash are skipped without an error and do not stop the
  // reading of the others.
  EXPECT_EQ(Program::ReadSwitches({L"/quiet", L"/norUntime", L"/NOREGISTER", L"/NoLaunch",
                                   L"/unknown", L"-QUIET"}),
            RunMode::Quiet);
  EXPECT_FALSE(S().TheInstaller.InstallRuntime);
  EXPECT_FALSE(S().TheInstaller.Register);
  EXPECT_FALSE(S().ShowOpenButton);
}

TEST_F(Fresh, CheckRuntimeStopsReadingWhereverItStands) {
  EXPECT_EQ(Program::ReadSwitches({L"/CHECKRUNTIME", L"/QUIET", L"/NORUNTIME"}), RunMode::CheckRuntime);
  EXPECT_TRUE(S().TheInstaller.InstallRuntime);  // never looked at
  // The fixture resets only once per test, so the second reading needs its own reset to start
  // clean.
  Program::ResetStateForTests();
  // The quiet switch is read first here, yet the runtime check still decides the mode.
  EXPECT_EQ(Program::ReadSwitches({L"/QUIET", L"/checkruntime"}), RunMode::CheckRuntime);
}

TEST_F(Fresh, DirIsMadeAbsoluteAndTheLaterOneWins) {
  wchar_t current[MAX_PATH];
  // A relative /DIR= is resolved against the current folder of the process, so the expected path
  // is built from it.
  GetCurrentDirectoryW(MAX_PATH, current);
  std::wstring cwd = current;
  // An existing folder named through its short name is taken by its long one.
  const std::wstring longFolder = L"C:\\Apps\\Long Folder Name";
  // The results are ignored because the folders may be there from an earlier run.
  CreateDirectoryW(L"C:\\Apps", nullptr);
  CreateDirectoryW(longFolder.c_str(), nullptr);
  wchar_t shortFolder[MAX_PATH];
  ASSERT_GT(GetShortPathNameW(longFolder.c_str(), shortFolder, MAX_PATH), 0u);
  // Where the volume keeps no short names, the call returns the long path unchanged. The
  // short-name rows would then prove nothing, so the test stops here.
  ASSERT_NE(longFolder, shortFolder);

  struct Case {
    std::vector<std::wstring> arguments;
    std::wstring target;
  } cases[] = {
      {{L"/DIR=C:\\First", L"/DIR=C:\\Second"}, L"C:\\Second"},
      {{L"/DIR=C:/Apps/./Tess/../Tesserine"}, L"C:\\Apps\\Tesserine"},
      {{L"/DIR=C:\\Apps\\Tesserine\\"}, L"C:\\Apps\\Tesserine\\"},          // unquoted: kept
      {{L"/DIR=C:\\Apps\\Tesserine\""}, L"C:\\Apps\\Tesserine"},            // quoted: stray quote gone
      {{L"/DIR=relative\\sub"}, Win32::JoinPath(cwd, L"relative\\sub")},
      {{L"/dir=\"C:\\With Blank\""}, L"C:\\With Blank"},
      // Device-namespace forms are taken in their plain form, then made full.
      {{L"/DIR=\\\\?\\C:\\Apps\\LP"}, L"C:\\Apps\\LP"},
      {{L"/DIR=\"\\\\?\\C:\\Apps\\Sub\\..\\LP\""}, L"C:\\Apps\\LP"},
      {{L"/DIR=\\\\?\\UNC\\srv\\share\\LP"}, L"\\\\srv\\share\\LP"},
      {{L"/DIR=\\\\.\\C:\\Apps\\LP"}, L"C:\\Apps\\LP"},
      {{L"/DIR=//?/C:/Apps/LP/"}, L"C:\\Apps\\LP\\"},
      {{L"/DIR=\\??\\C:\\Apps\\LP"}, L"C:\\Apps\\LP"},
      {{L"/DIR=" + std::wstring(shortFolder)}, longFolder},
      {{L"/DIR=\\\\?\\" + std::wstring(shortFolder) + L"\\"}, longFolder + L"\\"},
  };
  // Each row needs a fresh state, or a target left by the row before could hide a switch that was
  // not taken. In the second row the slashes turn into backslashes, the single dot drops out and
  // Tess is cancelled by the two dots after it, leaving C:\Apps\Tesserine.
  for (const Case& c : cases) {
    Program::ResetStateForTests();
    Program::ReadSwitches(c.arguments);
    EXPECT_EQ(S().TheInstaller.TargetDir, c.target) << "first argument: " << c.arguments[0];
    EXPECT_FALSE(S().UnusableDir.has_value());
  }
}

TEST_F(Fresh, UnusableDirFailsTheInstallUnlessALaterDirMendsIt) {
  // The first four values are empty or blank once their outer quotes are gone; the others name
  // neither a drive path nor a share, or do not stay the same when resolved again.
  for (const wchar_t* bad : {L"/DIR=", L"/DIR=   ", L"/DIR=\"\"", L"/DIR=\" \"",
                            L"/DIR=\\\\?\\Volume{12345678-1234-1234-1234-123456789abc}\\LP",
                            L"/DIR=\\\\?\\C:", L"/DIR=\\\\.\\PhysicalDrive0",
                            // made full, it resolves further (Wine reads "..." as "..")
                            L"/DIR=C:\\Apps\\...\\LP"}) {
    Program::ResetStateForTests();
    std::wstring before = S().TheInstaller.TargetDir;
    Program::ReadSwitches({bad});
    // A bad folder does not throw while the switches are read. It leaves a sentence in the state
    // and the target as it was, so the caller has to look at UnusableDir before it installs.
    EXPECT_EQ(S().UnusableDir, std::wstring(kBadDirSentence)) << bad;
    EXPECT_EQ(S().TheInstaller.TargetDir, before) << bad;
  }
  Program::ResetStateForTests();
  // A later usable folder both sets the target and clears the sentence left by the earlier one.
  Program::ReadSwitches({L"/DIR=", L"/DIR=C:\\Fine"});
  EXPECT_FALSE(S().UnusableDir.has_value());
  EXPECT_EQ(S().TheInstaller.TargetDir, L"C:\\Fine");
}

}  // namespace
}  // namespace Tesserine::Setup
