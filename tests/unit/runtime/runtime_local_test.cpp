// Detection, the installer run, the download folder and the file forms,
// against real folders and the stand-in installer inside the test's prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "setup/core/errors.h"
#include "setup/core/installer.h"
#include "setup/core/waits.h"
#include "setup/runtime/runtime_files.h"
#include "setup/runtime/runtime_step.h"
#include "setup/win32/paths.h"
#include "tests/support/log_tail.h"
#include "tests/support/files.h"

namespace Tesserine::Setup {

using Testing::ReadFileText;

using Testing::LogMessagesFrom;
using Testing::LogSize;
namespace {

using Runtime::DeleteTree;

// CreateDirectoryW makes one level, so callers go from parent to child. A folder already there
// passes. The assertion ends this helper alone; the calling test records the failure and carries
// on.
void MakeFolder(const std::wstring& path) {
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
      << testing::PrintToString(path);
}

// Binary mode keeps the bytes as given, with no line-end translation, and an existing file's old
// content is replaced.
void WriteFileText(const std::wstring& path, const std::string& text) {
  std::ofstream(path.c_str(), std::ios::binary) << text;
}

// True for a file as well as for a folder, so the tests use it for both.
bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Clears what an earlier run or loop round left under the same name, so the caller starts with an
// empty folder.
std::wstring ScratchFolder(const wchar_t* name) {
  std::wstring folder = Win32::JoinPath(Win32::TempFolder(), name);
  DeleteTree(folder);
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

std::wstring DotnetRoot() { return Win32::JoinPath(Win32::ProgramFilesFolder(), L"dotnet"); }

TEST(HasRuntimeFolder, MatchesVersionTenFoldersTheDosWay) {
  // The name must be "10" or start with "10.": a bare "10" matches although it has no dot, while
  // "100.0.0" and "10a" share the first two digits and still fail. "1.0.10" fails because the
  // version must come first.
  struct Case {
    const wchar_t* name;
    bool folder;
    bool hidden;
    bool match;
  } cases[] = {
      {L"10", true, false, true},          {L"10.0.1", true, false, true},
      {L"10.0.1", true, true, true},       {L"10.0.0-rc.1", true, false, true},
      {L"100.0.0", true, false, false},    {L"1.0.10", true, false, false},
      {L"9.0.8", true, false, false},      {L"10.0.1", false, false, false},
      {L"10a", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(std::wstring(c.name))
                                    << (c.folder ? " folder" : " file")
                                    << (c.hidden ? " hidden" : ""));
    std::wstring root = ScratchFolder(L"runtime-detect");
    std::wstring entry = Win32::JoinPath(root, c.name);
    // A plain file named 10.0.1 must not count as a runtime, so the folder flag also chooses what
    // is made.
    if (c.folder) MakeFolder(entry); else WriteFileText(entry, "x");
    if (c.hidden) SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(Installer::HasRuntimeFolder(root), c.match);
    DeleteTree(root);
  }
  // The root itself can be missing or be a file. Both must answer false instead of raising an
  // error.
  std::wstring missing = Win32::JoinPath(Win32::TempFolder(), L"runtime-detect-missing");
  EXPECT_FALSE(Installer::HasRuntimeFolder(missing));
  std::wstring file = Win32::JoinPath(Win32::TempFolder(), L"runtime-detect-file");
  WriteFileText(file, "x");
  EXPECT_FALSE(Installer::HasRuntimeFolder(file));
  DeleteFileW(file.c_str());
}

// Makes the runtime folders the stand-in makes, or some of them.
void SetRuntime(bool netCore, bool desktop) {
  DeleteTree(DotnetRoot());
  std::wstring shared = Win32::JoinPath(DotnetRoot(), L"shared");
  if (!netCore && !desktop) return;
  MakeFolder(DotnetRoot());
  MakeFolder(shared);
  // Both parent folders are made even when one runtime is wanted. The other then lacks just its
  // version folder, so detection has to look inside the parent and can't stop at its name.
  MakeFolder(Win32::JoinPath(shared, L"Microsoft.NETCore.App"));
  MakeFolder(Win32::JoinPath(shared, L"Microsoft.WindowsDesktop.App"));
  if (netCore) MakeFolder(Win32::JoinPath(shared, L"Microsoft.NETCore.App\\10.0.1"));
  if (desktop) MakeFolder(Win32::JoinPath(shared, L"Microsoft.WindowsDesktop.App\\10.0.1"));
}

TEST(IsRuntimeInstalled, NeedsBothRuntimeFolders) {
  // All four combinations are listed, so an implementation that accepts either runtime alone fails
  // in the two middle rows.
  struct Case {
    bool netCore, desktop, installed;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "netcore " << c.netCore << " desktop " << c.desktop);
    SetRuntime(c.netCore, c.desktop);
    EXPECT_EQ(Installer::IsRuntimeInstalled(), c.installed);
  }
  // Detection reads the real Program Files folder of the prefix, so a runtime left here would
  // change what later tests find.
  SetRuntime(false, false);
}

TEST(EnsureRuntime, PresentRuntimeMeansNothingHappens) {
  SetRuntime(true, true);
  Installer installer;
  // The values 3 and the closing text are markers: any write to progress or status on the early
  // return would replace them.
  installer.Progress.store(3);
  installer.Status.Set(L"Closing Tesserine");
  auto offset = LogSize();
  installer.EnsureRuntime();
  EXPECT_EQ(installer.Progress.load(), 3);
  EXPECT_EQ(installer.Status.Get(), L"Closing Tesserine");
  EXPECT_TRUE(LogMessagesFrom(offset).empty());
  // The download folder must not even be created when the runtime is already there.
  EXPECT_FALSE(Exists(Win32::JoinPath(Win32::TempFolder(), L"TesserineSetup")));
  SetRuntime(false, false);
}

TEST(EnsureRuntime, AFileWhereTheDownloadFolderGoesStopsBeforeTheDownload) {
  // Without a runtime EnsureRuntime can't return early and has to go on to its download folder.
  SetRuntime(false, false);
  // A plain file takes the download folder's name, so creating the folder fails with IoError. The
  // empty log and the untouched text then show that nothing was fetched or replaced.
  std::wstring blocker = Win32::JoinPath(Win32::TempFolder(), L"TesserineSetup");
  DeleteTree(blocker);
  WriteFileText(blocker, "not a folder");
  Installer installer;
  auto offset = LogSize();
  EXPECT_THROW(installer.EnsureRuntime(), IoError);
  EXPECT_TRUE(LogMessagesFrom(offset).empty());
  EXPECT_EQ(ReadFileText(blocker), "not a folder");
  DeleteFileW(blocker.c_str());
}

// Turns the build tree's Linux path into one for Windows calls: /build/a.exe becomes
// Z:\build\a.exe.
std::wstring StandInPath() {
  std::wstring path = L"Z:" + std::wstring(TESSERINE_TEST_STANDIN_W);
  for (wchar_t& c : path) if (c == L'/') c = L'\\';
  return path;
}

struct InstallerCase {
  const wchar_t* exitCode;
  const wchar_t* folders;
  const wchar_t* logged;    // the exit code as the log shows it
  const wchar_t* failure;   // the sentence's code, or nullptr for success
};

TEST(RuntimeInstaller, ExitCodeAndDetectionDecideTheOutcome) {
  // Success needs an accepted exit code and both folders. Code 1603 fails although both folders
  // are there, and 0 with none or 3010 with netcore fails although the code is accepted. A failure
  // names the exit code even when the missing folders caused it.
  InstallerCase cases[] = {
      {L"0", L"both", L"0", nullptr},
      {L"1638", L"both", L"1638", nullptr},
      {L"1641", L"both", L"1641", nullptr},
      {L"3010", L"both", L"3010", nullptr},
      {L"1603", L"both", L"1603", L"1603"},
      {L"-2147023293", L"both", L"-2147023293", L"-2147023293"},
      {L"0", L"none", L"0", L"0"},
      {L"3010", L"netcore", L"3010", L"3010"},
  };
  std::wstring standIn = StandInPath();
  for (const InstallerCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "exit " << testing::PrintToString(std::wstring(c.exitCode))
                                    << " folders " << testing::PrintToString(std::wstring(c.folders)));
    // The folders made in the round before would satisfy detection, so each round starts without
    // them.
    SetRuntime(false, false);
    SetEnvironmentVariableW(L"TESSERINE_STANDIN_RUNTIME_EXIT", c.exitCode);
    SetEnvironmentVariableW(L"TESSERINE_STANDIN_RUNTIME_FOLDERS", c.folders);
    auto offset = LogSize();
    // The hold is passed by reference and must be released by the call itself, on success and on
    // failure alike; the check after the catch covers both.
    Win32::UniqueFile hold = Runtime::HoldForReading(standIn);
    std::optional<std::wstring> failure;
    try {
      Runtime::RunRuntimeInstaller(standIn, hold);
    } catch (const InstallFailed& error) {
      failure = error.Message();
    }
    EXPECT_FALSE(hold) << "the hold ends once the installer runs";
    EXPECT_EQ(LogMessagesFrom(offset),
              std::vector<std::string>{".NET installer exited with " +
                                       std::string(c.logged, c.logged + wcslen(c.logged)) + "."});
    if (c.failure) {
      // The code is compared as unsigned 32 bits: -2147023293 wraps to 2147944003, which is
      // 0x80070643. Codes such as 1603 pass through unchanged.
      EXPECT_EQ(failure, Runtime::ExitCodeSentence(static_cast<uint32_t>(std::wcstol(c.failure, nullptr, 10))));
    } else {
      EXPECT_EQ(failure, std::nullopt);
    }
    std::string commandLine = ReadFileText(Win32::JoinPath(DotnetRoot(), L"standin-command-line.txt"));
    std::wstring expected = L"\"" + standIn + L"\" /install /quiet /norestart";
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(commandLine.data()), commandLine.size() / 2),
              expected);
  }
  SetEnvironmentVariableW(L"TESSERINE_STANDIN_RUNTIME_EXIT", nullptr);
  SetEnvironmentVariableW(L"TESSERINE_STANDIN_RUNTIME_FOLDERS", nullptr);
  SetRuntime(false, false);
}

TEST(RuntimeInstaller, AnInstallerPastTheBoundFailsWithoutAnExitCode) {
  SetRuntime(false, false);
  // Bounds() hands out shared settings by reference, so the old value is kept here and put back at
  // the end.
  uint32_t saved = Bounds().RuntimeInstallerMs;
  Bounds().RuntimeInstallerMs = 1500;
  SetEnvironmentVariableW(L"TESSERINE_STANDIN_RUNTIME_HANG_MS", L"20000");
  std::wstring standIn = StandInPath();
  auto offset = LogSize();
  Win32::UniqueFile hold;
  try {
    Runtime::RunRuntimeInstaller(standIn, hold);
    // Records the failure without leaving the test, so the variable and the bound are still reset
    // below.
    ADD_FAILURE() << "no time-out";
  } catch (const InstallFailed& error) {
    EXPECT_EQ(error.Message(), Runtime::kTimeoutSentence);
  }
  // The exit line needs an exit code, and a run that timed out has none.
  EXPECT_TRUE(LogMessagesFrom(offset).empty());
  SetEnvironmentVariableW(L"TESSERINE_STANDIN_RUNTIME_HANG_MS", nullptr);
  Bounds().RuntimeInstallerMs = saved;
}

TEST(DownloadFiles, HeldFileCanBeNeitherWrittenNorReplacedNorDeleted) {
  std::wstring folder = ScratchFolder(L"runtime-hold");
  std::wstring file = Win32::JoinPath(folder, L"installer.exe");
  std::wstring other = Win32::JoinPath(folder, L"other.exe");
  WriteFileText(file, "checked");
  WriteFileText(other, "swapped");
  {
    Win32::UniqueFile hold = Runtime::HoldForReading(file);
    // This open shares everything, so a refusal can come only from the sharing mode of the hold,
    // not from its own flags.
    Win32::UniqueFile writer(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(writer);
    // Deleting and replacing both need delete access to the held file, so the hold must not share
    // that either.
    EXPECT_FALSE(DeleteFileW(file.c_str()));
    EXPECT_FALSE(MoveFileExW(other.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));
    Win32::UniqueFile reader(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(reader) << "readers, such as the signature check, still get in";
  }
  // The block has closed the hold, so this reads what survived the three attempts. DeleteTree
  // succeeding next shows that the lock went with the handle.
  EXPECT_EQ(ReadFileText(file), "checked");
  EXPECT_TRUE(DeleteTree(folder));
}

TEST(DownloadFiles, OutputFileReplacesTheNameNotWhatItSharesContentWith) {
  std::wstring folder = ScratchFolder(L"runtime-output");
  std::wstring file = Win32::JoinPath(folder, L"download.exe");
  WriteFileText(file, "an older download");
  {
    // The handle closes at the end of the block, before the file is read back.
    Win32::UniqueFile output = Runtime::CreateOutputFile(file);
    ASSERT_TRUE(output);
  }
  EXPECT_EQ(ReadFileText(file), "") << "an existing file is truncated";

  // A hard link gives one content two names. Truncating download.exe in place would empty
  // precious.dll too, so the old name has to be removed and a new file made under it.
  std::wstring precious = Win32::JoinPath(folder, L"precious.dll");
  WriteFileText(precious, "precious");
  // CreateHardLinkW fails when the new name already exists, so the first half's file goes first.
  DeleteFileW(file.c_str());
  if (!CreateHardLinkW(file.c_str(), precious.c_str(), nullptr)) GTEST_SKIP() << "no hard links here";
  {
    Win32::UniqueFile output = Runtime::CreateOutputFile(file);
    ASSERT_TRUE(output);
    DWORD written = 0;
    WriteFile(output.get(), "new", 3, &written, nullptr);
  }
  EXPECT_EQ(ReadFileText(precious), "precious");
  EXPECT_EQ(ReadFileText(file), "new");
  EXPECT_TRUE(DeleteTree(folder));
}

TEST(DownloadFiles, DeleteTreeTakesEverythingBelowAndTheFolder) {
  std::wstring folder = ScratchFolder(L"runtime-tree");
  // Two levels with a file at the bottom: a folder can be removed only once it is empty, so the
  // deletion has to work from the deepest entry upwards.
  MakeFolder(Win32::JoinPath(folder, L"a"));
  MakeFolder(Win32::JoinPath(folder, L"a\\b"));
  WriteFileText(Win32::JoinPath(folder, L"a\\b\\deep.bin"), "x");
  WriteFileText(Win32::JoinPath(folder, L"top.exe"), "x");
  std::wstring hidden = Win32::JoinPath(folder, L"hidden.tmp");
  WriteFileText(hidden, "x");
  // A hidden entry that was overlooked would keep the folder from being removed.
  SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(DeleteTree(folder));
  EXPECT_FALSE(Exists(folder));
  EXPECT_TRUE(DeleteTree(folder)) << "a missing folder is no error";
}

TEST(DownloadFiles, CreateRealFolderKeepsAFolderAndRefusesAFile) {
  std::wstring base = ScratchFolder(L"runtime-real");
  // Neither x nor y exists yet, so the call has to make the folders in between as well.
  std::wstring folder = Win32::JoinPath(base, L"x\\y\\TesserineSetup");
  Runtime::CreateRealFolder(folder);
  WriteFileText(Win32::JoinPath(folder, L"left.txt"), "x");
  // A second call on the same folder must succeed and leave left.txt in place.
  Runtime::CreateRealFolder(folder);
  EXPECT_TRUE(Exists(Win32::JoinPath(folder, L"left.txt")));
  std::wstring file = Win32::JoinPath(base, L"file");
  WriteFileText(file, "x");
  EXPECT_THROW(Runtime::CreateRealFolder(file), IoError);
  EXPECT_TRUE(DeleteTree(base));
}

}  // namespace
}  // namespace Tesserine::Setup
