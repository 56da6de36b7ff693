// The pure decisions of stopping and registering, as tables.
#include <gtest/gtest.h>

#include <new>

#include "fixture.h"
#include "setup/core/errors.h"
#include "setup/payload/registration.h"
#include "setup/payload/stop_running.h"
#include "setup/win32/process.h"
#include "setup/win32/win32_error.h"

namespace Tesserine::Setup {
namespace {


TEST(Decisions, InstallFolderTestIsACaseInsensitivePrefixWithOneBackslash) {
  struct Case {
    const wchar_t* folder;
    const wchar_t* path;
    bool inside;
  } cases[] = {
      {L"C:\\Apps\\Tesserine", L"C:\\Apps\\Tesserine\\Tesserine.exe", true},
      {L"C:\\Apps\\Tesserine\\", L"C:\\Apps\\Tesserine\\engine\\quorvane.exe", true},
      {L"C:\\Apps\\Tesserine\\\\\\", L"C:\\Apps\\Tesserine\\engine\\quorvane.exe", true},
      {L"C:\\Apps\\Tesserine\\\\", L"c:\\apps\\TESSERINE\\tesserine.EXE", true},
      {L"C:\\Apps\\Tesserine", L"C:\\Apps\\Tesserine2\\Tesserine.exe", false},
      {L"C:\\Apps\\Tesserine", L"C:\\Apps\\Tesserine", false},
      {L"C:\\Apps\\Tesserine", L"C:\\Apps\\Tesserine.exe", false},
      {L"C:\\Apps\\Tesserine", L"D:\\Apps\\Tesserine\\Tesserine.exe", false},
      {L"D:\\", L"D:\\anywhere\\deep\\quorvane.exe", true},
      {L"D:\\", L"C:\\quorvane.exe", false},
      {L"C:\\Program Files\\Tesserine", L"C:\\PROGRAM FILES\\tesserine\\Tesserine.exe", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LiesInFolder(c.path, c.folder), c.inside)
        << Utf8FromUtf16(c.path) << " in " << Utf8FromUtf16(c.folder);
  }
}

TEST(Decisions, ProcessNameDropsOnlyAFinalExe) {
  // One ending is dropped, whatever its case: a.exe.exe keeps its first .exe, and a bare .exe
  // leaves an empty name.
  struct Case {
    const wchar_t* exe;
    const wchar_t* name;
  } cases[] = {
      {L"Tesserine.exe", L"Tesserine"}, {L"quorvane.EXE", L"quorvane"},
      {L"quorvane", L"quorvane"},       {L"Tesserine.exe.bak", L"Tesserine.exe.bak"},
      {L"a.exe.exe", L"a.exe"},         {L".exe", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(ProcessNameOf(c.exe), c.name) << Utf8FromUtf16(c.exe);
}

TEST(Decisions, LongPathPrefixIsTakenOff) {
  // The UNC form needs more than cutting the prefix: \\?\UNC\server\share has to become
  // \\server\share. Paths without the prefix come back unchanged.
  struct Case {
    const wchar_t* given;
    const wchar_t* plain;
  } cases[] = {
      {L"\\\\?\\C:\\Apps\\Tesserine.exe", L"C:\\Apps\\Tesserine.exe"},
      {L"\\\\?\\UNC\\server\\share\\Tesserine.exe", L"\\\\server\\share\\Tesserine.exe"},
      {L"C:\\Apps\\Tesserine.exe", L"C:\\Apps\\Tesserine.exe"},
      {L"\\\\server\\share\\x.exe", L"\\\\server\\share\\x.exe"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Win32::WithoutLongPathPrefix(c.given), c.plain) << Utf8FromUtf16(c.given);
}

// Every failed Windows call while starting or waiting for the stop command
// is reported and passed over, whatever kind the error table makes of its
// code for a process call; an error that no Windows call raised travels on.
TEST(Decisions, StopCommandFailuresAreReportedWhateverTheirCode) {
  struct Case {
    uint32_t code;
    const char* kind;  // what the error table makes of the code for a process call
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, "WindowsError"},        // the stop program is missing
      {ERROR_ACCESS_DENIED, "WindowsError"},
      {ERROR_BAD_EXE_FORMAT, "WindowsError"},
      {ERROR_INVALID_PARAMETER, "ArgumentError"},
      {ERROR_TIMEOUT, "TimeoutError"},
      {WAIT_TIMEOUT, "TimeoutError"},
      {ERROR_INVALID_HANDLE, "ProcessStateError"},
      {ERROR_PARTIAL_COPY, "ProcessStateError"},
  };
  for (const Case& c : cases) {
    try {
      Win32::ThrowWin32(c.code, Win32::Facility::Process, L"C:\\Apps\\engine\\quorvane.exe");
    } catch (const SetupError& error) {
      EXPECT_EQ(Utf8FromUtf16(error.Kind()), c.kind) << "code " << c.code;
      EXPECT_EQ(StopCommandFailureLine(error),
                L"Could not ask the split to stop: " + error.Message())
          << "code " << c.code;
    }
  }
  EXPECT_EQ(StopCommandFailureLine(InvalidData(L"x")), std::nullopt);
  EXPECT_EQ(StopCommandFailureLine(InstallFailed(L"x")), std::nullopt);
  EXPECT_EQ(StopCommandFailureLine(std::bad_alloc()), std::nullopt);
}

TEST(Decisions, LinesAndCommandLines) {
  EXPECT_EQ(EndedProcessLine(812), L"Ended process 812, which did not close by itself.");
  EXPECT_EQ(RegisteringFailedLine(1), L"Registering failed with code 1.");
  // Exit codes are shown as signed 32-bit numbers: 0xC0000005 is 3221225477, and less 4294967296
  // that gives -1073741819.
  EXPECT_EQ(RegisteringFailedLine(static_cast<int32_t>(0xC0000005u)),
            L"Registering failed with code -1073741819.");
  // No value means that there is no exit code to name, so the sentence ends early.
  EXPECT_EQ(RegisteringFailedLine(std::nullopt), L"Registering failed.");
  EXPECT_EQ(Win32::CommandLineFor(L"C:\\Program Files\\Tesserine\\Tesserine.exe", L"--register"),
            L"\"C:\\Program Files\\Tesserine\\Tesserine.exe\" --register");
  // Empty arguments must leave no blank after the closing quote.
  EXPECT_EQ(Win32::CommandLineFor(L"C:\\x.exe", L""), L"\"C:\\x.exe\"");
}

}  // namespace
}  // namespace Tesserine::Setup
