// Detection, the installer run, the download folder and the file forms,
// against real folders and the stand-in installer inside the test's prefix.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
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

TEST(EnsureRuntime, AFileWhereTheDownloadFolderGoesThatCannotGoStopsBeforeTheDownload) {
  SetRuntime(false, false);
  std::wstring blocker = Win32::JoinPath(Win32::TempFolder(), L"TesserineSetup");
  DeleteTree(blocker);
  WriteFileText(blocker, "not a folder");
  {
    // Held open without delete sharing, as a running program holds its file.
    Win32::UniqueFile inUse(CreateFileW(blocker.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(inUse);
    Installer installer;
    auto offset = LogSize();
    EXPECT_THROW(installer.EnsureRuntime(), IoError);
    EXPECT_TRUE(LogMessagesFrom(offset).empty());
  }
  EXPECT_EQ(ReadFileText(blocker), "not a folder");
  DeleteFileW(blocker.c_str());
}

// A hold like the one the runtime step passes on: reading, read sharing only.
Win32::UniqueFile HoldForReading(const std::wstring& path) {
  return Win32::UniqueFile(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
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
    SetRuntime(false, false);
    SetEnvironmentVariableW(L"TESSERINE_STANDIN_RUNTIME_EXIT", c.exitCode);
    SetEnvironmentVariableW(L"TESSERINE_STANDIN_RUNTIME_FOLDERS", c.folders);
    auto offset = LogSize();
    Win32::UniqueFile hold = HoldForReading(standIn);
    ASSERT_TRUE(hold);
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
  WriteFileText(other, "swapped");
  {
    Win32::UniqueFile written = Runtime::CreateOutputFile(file);
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(written.get(), "checked", 7, &count, nullptr));
    Win32::UniqueFile hold = Runtime::HoldWrittenFile(std::move(written), file);
    ASSERT_TRUE(hold);
    Win32::UniqueFile writer(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(writer);
    EXPECT_FALSE(DeleteFileW(file.c_str()));
    EXPECT_FALSE(MoveFileExW(other.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));
    Win32::UniqueFile reader(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(reader) << "readers, such as the signature check, still get in";
  }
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

// Names in a folder, "." and ".." left out.
std::vector<std::wstring> Listing(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  Win32::UniqueFind find(FindFirstFileW(Win32::JoinPath(folder, L"*").c_str(), &found));
  if (!find) return names;
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find.get(), &found));
  return names;
}

TEST(DownloadFiles, DownloadFolderIsMadeFreshHeldAndDeletedWithWhatItHolds) {
  std::wstring base = ScratchFolder(L"runtime-fresh");
  std::wstring path = Win32::JoinPath(base, L"TesserineSetup");
  struct Case {
    const char* standing;  // what stands at the name before
  } cases[] = {{"nothing"}, {"folder"}, {"file"}, {"read-only file"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standing);
    std::string standing = c.standing;
    if (standing == "folder") {
      MakeFolder(path);
      MakeFolder(Win32::JoinPath(path, L"sub"));
      WriteFileText(Win32::JoinPath(path, L"version.dll"), "planted");
      WriteFileText(Win32::JoinPath(path, L"sub\\deep.txt"), "planted");
    } else if (standing != "nothing") {
      WriteFileText(path, "planted");
      if (standing == "read-only file") SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
    }
    {
      Runtime::DownloadFolder folder(path);
      EXPECT_EQ(folder.FinalPath(), path);
      EXPECT_TRUE(Listing(path).empty()) << "nothing of what stood there is left";
      DWORD attributes = GetFileAttributesW(path.c_str());
      EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
      EXPECT_FALSE(MoveFileExW(path.c_str(), (path + L"-moved").c_str(), 0));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
      WriteFileText(Win32::JoinPath(path, L"windowsdesktop-runtime-10-win-x64.exe"), "download");
    }
    EXPECT_FALSE(Exists(path)) << "deleted with what it held";
  }
  EXPECT_TRUE(DeleteTree(base));
}

TEST(DownloadFiles, DownloadFolderCannotBeRenamedAwayBetweenItsMakingAndItsHold) {
  // Another program loops on renaming the name away, as one would that
  // means to put a folder of its own there. It must never get the folder
  // the setup made: that is held from the moment it exists.
  std::wstring base = ScratchFolder(L"runtime-taken");
  std::wstring path = Win32::JoinPath(base, L"TesserineSetup");
  std::wstring moved = Win32::JoinPath(base, L"moved");
  std::atomic<bool> armed{false}, done{false};
  std::atomic<int> renamed{0};
  std::thread other([&]() noexcept {
    while (!done.load()) {
      if (armed.load() && MoveFileExW(path.c_str(), moved.c_str(), 0)) {
        renamed.fetch_add(1);
        RemoveDirectoryW(moved.c_str());
      }
    }
  });
  int failed = 0;
  for (int round = 0; round < 200; ++round) {
    armed = true;
    try {
      Runtime::DownloadFolder folder(path);
      armed = false;
    } catch (const SetupError&) {
      armed = false;
      ++failed;
    }
  }
  done = true;
  other.join();
  EXPECT_EQ(renamed.load(), 0) << "the new folder was renamed away before it was held";
  EXPECT_EQ(failed, 0);
  EXPECT_TRUE(DeleteTree(base));
}

TEST(DownloadFiles, DownloadFolderGrantsOnlySystemAndAdministratorsAndInheritsNothing) {
  // The access list the folder is made with, decoded. (This Wine keeps a
  // folder's rights as Unix mode bits, so the list cannot be read back from
  // the folder itself here.)
  PSECURITY_DESCRIPTOR raw = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      Runtime::kDownloadFolderSecurity, SDDL_REVISION_1, &raw, nullptr));
  Win32::UniqueLocal descriptor(raw);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(raw, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing inherited from the temporary folder";
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(raw, &present, &acl, &defaulted));
  ASSERT_TRUE(present && acl);
  ASSERT_EQ(acl->AceCount, 2);
  WELL_KNOWN_SID_TYPE expected[] = {WinLocalSystemSid, WinBuiltinAdministratorsSid};
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    SCOPED_TRACE(i);
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, i, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
    EXPECT_TRUE(IsWellKnownSid(&ace->SidStart, expected[i]));
  }
}

TEST(DownloadFiles, DeleteTreeTakesADeepTreeByHandleAndLeavesWhatALinkSharesAlone) {
  std::wstring base = ScratchFolder(L"runtime-deep");
  std::wstring outside = Win32::JoinPath(Win32::TempFolder(), L"runtime-deep-outside.txt");
  WriteFileText(outside, "outside the tree");
  std::wstring root = Win32::JoinPath(base, L"tree");
  std::wstring level = L"\\\\?\\" + root;  // deeper than MAX_PATH below
  MakeFolder(level);
  ASSERT_TRUE(CreateHardLinkW((level + L"\\shared.txt").c_str(), outside.c_str(), nullptr));
  constexpr int kDepth = 300;
  for (int i = 0; i < kDepth; ++i) {
    level += L"\\d" + std::to_wstring(i % 10);
    MakeFolder(level);
    if (i % 50 == 0) {
      WriteFileText(level + L"\\plain.bin", "x");
      std::wstring readOnly = level + L"\\read-only.txt";
      WriteFileText(readOnly, "x");
      ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    }
  }
  std::wstring readOnlyFolder = level + L"\\read-only folder";
  MakeFolder(readOnlyFolder);
  SetFileAttributesW(readOnlyFolder.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY);
  ASSERT_TRUE(Exists(readOnlyFolder)) << "the tree was made";

  EXPECT_EQ(Runtime::DeleteTreeReporting(root), static_cast<uint32_t>(ERROR_SUCCESS));
  EXPECT_FALSE(Exists(root));
  EXPECT_EQ(ReadFileText(outside), "outside the tree") << "the other name keeps its content";
  DeleteFileW(outside.c_str());
  EXPECT_TRUE(DeleteTree(base));
}

TEST(DownloadFiles, DeleteTreeReportsWhatStays) {
  std::wstring base = ScratchFolder(L"runtime-stays");
  std::wstring busy = Win32::JoinPath(base, L"busy.exe");
  WriteFileText(busy, "running");
  WriteFileText(Win32::JoinPath(base, L"other.txt"), "x");
  {
    Win32::UniqueFile inUse(CreateFileW(busy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(inUse);
    EXPECT_EQ(Runtime::DeleteTreeReporting(base), static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(Listing(base), std::vector<std::wstring>{L"busy.exe"}) << "the rest went";
  }
  EXPECT_TRUE(DeleteTree(base));
}

}  // namespace
}  // namespace Tesserine::Setup
