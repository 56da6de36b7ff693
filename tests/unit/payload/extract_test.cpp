// Unpacking into real folders under Wine: staged files, replacement with
// retries, stale removal, the manifest, the path guard and the sentences.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>

#include "build_settings.h"
#include "setup/core/errors.h"
#include "setup/core/installer.h"
#include "setup/core/text.h"
#include "setup/core/waits.h"
#include "setup/payload/names.h"
#include "setup/payload/unpack.h"
#include "setup/payload/zip_reader.h"
#include "setup/win32/handles.h"
#include "setup/win32/paths.h"
#include "zip_fixture.h"

namespace Tesserine::Setup {
namespace {

using Testing::BuildZip;
using Testing::FixtureEntry;

// Drives the setup's unpacking step against real folders below the temp folder and checks what it
// leaves on disk, in the log, in Progress and in the error text. A typical test builds an archive
// in memory with BuildZip, hands it to Unpack or UnpackFailing, then reads the result back through
// Files, ReadBytes and LogSince. The log is shared and keeps growing, so a test takes LogSize
// before the step and looks only at what follows. Holder locks a file from a second process, while
// CountingPause counts the pauses between attempts and can end that lock at the first one. The
// fixture changes process-wide settings and puts them back after each test.
std::string Narrow(std::wstring_view text) { return Utf8FromUtf16(text); }

// --- files -------------------------------------------------------------

std::wstring NewFolder(const wchar_t* name) {
  // The process id separates test programs running side by side, and the counter separates calls
  // within one, so no test meets another's files. Only a name is returned; the folder itself is
  // not created, which the tests that expect no folder at all depend on.
  static int counter = 0;
  return Win32::TempFolder() + L"payload-" + name + L"-" + std::to_wstring(GetCurrentProcessId()) +
         L"-" + std::to_wstring(++counter);
}

// Folders count as well as files. Only attributes are asked for, so a file that a Holder keeps
// open without sharing is still seen.
bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Replaces any earlier content. The ASSERT macros leave only this helper, so after a failure the
// calling test is marked failed but runs on.
void WriteBytes(const std::wstring& path, const std::string& bytes) {
  // The path needs at least one backslash; without one the whole path would be taken as the parent
  // and created as a folder.
  std::wstring parent = path.substr(0, path.find_last_of(L'\\'));
  // Creates all missing levels at once. The result is ignored because an existing folder is also
  // reported as an error; a real failure shows up when the file is opened below.
  SHCreateDirectoryExW(nullptr, parent.c_str(), nullptr);
  Win32::UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file) << Narrow(path);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file.get(), bytes.data(), DWORD(bytes.size()), &written, nullptr));
}

// A file that cannot be opened gives nullopt, an empty one gives an empty string. Comparing the
// result with "" therefore also proves that the file exists.
std::optional<std::string> ReadBytes(const std::wstring& path) {
  Win32::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  // ReadFile reports the end of the file as a successful read of zero bytes, so both a failed call
  // and a zero count must end the loop.
  DWORD got = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got) bytes.append(buffer, got);
  return bytes;
}

// Every file below `folder`, as sorted relative paths.
void ListInto(const std::wstring& folder, const std::wstring& prefix,
              std::vector<std::wstring>& out) {
  WIN32_FIND_DATAW data;
  Win32::UniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &data));
  // A folder that is missing or cannot be listed adds nothing, so it looks the same as an empty
  // one.
  if (!find) return;
  do {
    std::wstring name = data.cFileName;
    // Following these two would recurse into the same folder or its parent without end.
    if (name == L"." || name == L"..") continue;
    // Folders are entered but not listed themselves, so an empty folder leaves no trace in the
    // result. Tests that care about one ask Exists.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      ListInto(folder + L"\\" + name, prefix + name + L"\\", out);
    else
      out.push_back(prefix + name);
  } while (FindNextFileW(find.get(), &data));
}
// The order is by character code, capitals before small letters, and not the order of the archive.
// Expected lists must be written or sorted the same way.
std::vector<std::wstring> Files(const std::wstring& folder) {
  std::vector<std::wstring> out;
  ListInto(folder, L"", out);
  std::sort(out.begin(), out.end());
  return out;
}

// --- the log -------------------------------------------------------------

size_t LogSize() { return ReadBytes(Installer::LogPath()).value_or("").size(); }

// The messages logged since `offset`, without their time stamps.
std::vector<std::wstring> LogSince(size_t offset) {
  // The offset counts bytes and must come from an earlier LogSize. An offset beyond the end of the
  // text would make substr throw.
  std::string text = ReadBytes(Installer::LogPath()).value_or("").substr(offset);
  std::vector<std::wstring> messages;
  // Only lines closed by CR LF are taken; a last line without it is dropped.
  for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    // The first 21 bytes of a line are its time stamp and are cut off, so each line must be at
    // least that long. With start 0 and end 37, the 16 bytes from 21 on remain, as in "Copied 11
    // files.", and the next line starts at 39.
    messages.push_back(Utf16FromUtf8(text.substr(start + 21, end - start - 21)));
  }
  return messages;
}

// --- a program that holds a file open ---------------------------------------

class Holder {
 public:
  // Returns once the other process has the file open, so a test can rely on the lock from the next
  // statement on. The file must exist already, since the holder opens it with OPEN_EXISTING.
  Holder(const std::wstring& file, DWORD milliseconds) {
    std::wstring exe = Win32::OwnExePath();
    exe = exe.substr(0, exe.find_last_of(L'\\')) + L"\\payload_holder.exe";
    std::wstring ready = file + L".held";
    // A marker left from earlier would end the wait below before the file is really held.
    DeleteFileW(ready.c_str());
    // The quotes keep paths with blanks in one piece. The program's own path comes first as
    // argv[0], which gives the holder the four arguments it insists on. The string is not const
    // because CreateProcessW may write into the command line.
    std::wstring command = L"\"" + exe + L"\" \"" + file + L"\" " +
                           std::to_wstring(milliseconds) + L" \"" + ready + L"\"";
    STARTUPINFOW startup{sizeof startup};
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &info)) {
      ADD_FAILURE() << "cannot start " << Narrow(exe);
      return;
    }
    // Closing the thread's handle does not stop the thread; the process handle is the one kept,
    // for waiting and ending.
    CloseHandle(info.hThread);
    process_.reset(info.hProcess);
    // A holder that cannot open the file exits without creating the marker, so this loop then runs
    // its full 20 seconds before the check reports it.
    Stopwatch clock;
    while (!Exists(ready) && clock.ElapsedMs() < 20000) Sleep(20);
    EXPECT_TRUE(Exists(ready)) << "the holder never opened " << Narrow(file);
    // The marker lies beside the held file, inside the install folder, and would otherwise turn up
    // among its files.
    DeleteFileW(ready.c_str());
  }
  // Ends the process also when a test returns early through an ASSERT, so the lock never outlives
  // the test's scope.
  ~Holder() { Release(); }

  // Ends the holder now; its handle closes with it.
  void Release() {
    // The handle is empty when the start failed. A wait of zero that times out means the process
    // still runs, so a second call, such as the destructor's after an explicit Release, does
    // nothing.
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.get(), 1);
      // TerminateProcess only starts the ending. Without this wait the file could still be locked
      // when the caller tries it next.
      WaitForSingleObject(process_.get(), 10000);
    }
  }

 private:
  Win32::UniqueHandle process_;
};

// --- pauses ------------------------------------------------------------------

std::atomic<int> g_pauses{0};
// Runs at the first pause, so a test can end a lock exactly between attempts
// however slowly the machine runs.
std::function<void()> g_at_first_pause;
// Stands in for the setup's own pause. The hook runs before the sleep, so a lock it ends is gone
// before the next attempt begins.
void CountingPause(uint32_t milliseconds) {
  if (++g_pauses == 1 && g_at_first_pause) g_at_first_pause();
  Sleep(milliseconds);
}

class Unpacking : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter is a global and still holds the previous test's count.
    g_pauses = 0;
    SetPauseFunction(CountingPause);
    Bounds().ReplacePauseMs = 50;
  }
  void TearDown() override {
    // The hook may refer to a Holder that was local to the finished test, so it must not survive
    // into the next one.
    g_at_first_pause = nullptr;
    SetPauseFunction(nullptr);
    // Assigning a fresh WaitBounds restores every field, including any that a test changed itself.
    Bounds() = WaitBounds{};
  }

  // Unpacks into `folder` as Run does: Progress is 62 when the step starts.
  void Unpack(const std::wstring& folder, const std::vector<uint8_t>& zip) {
    installer_.TargetDir = folder;
    // Set on each call, because several tests unpack more than once with the same installer and
    // would otherwise start from the 92 of the run before.
    installer_.Progress = 62;
    installer_.ExtractPayload(Zip::MemorySource(zip));
  }
  // Runs Unpack and returns the message of the expected error. Only the type given is caught;
  // another exception passes through and googletest reports it. When nothing is thrown the test
  // fails but goes on with an empty message.
  template <typename Error>
  std::wstring UnpackFailing(const std::wstring& folder, const std::vector<uint8_t>& zip) {
    try {
      Unpack(folder, zip);
    } catch (const Error& error) {
      return error.Message();
    }
    ADD_FAILURE() << "no error for " << Narrow(folder);
    return {};
  }

  // googletest builds a new fixture for each test, so no Progress, Status or TargetDir carries
  // over from another one.
  Installer installer_;
};

// The order is that of the archive and thus of the manifest. It is not the sorted order of Files,
// as the driver files come after qvctl.exe, so a test that compares with Files sorts a copy.
const std::vector<std::wstring> kEleven = {
    L"Tesserine.deps.json",          L"Tesserine.dll",
    L"Tesserine.exe",                L"Tesserine.runtimeconfig.json",
    L"engine\\LICENSE-Quorvane.txt", L"engine\\quorvane.exe",
    L"engine\\qvctl.exe",            L"engine\\driver\\Install-Driver.ps1",
    L"engine\\driver\\QuorvaneIdd.dll", L"engine\\driver\\QuorvaneIdd.inf",
    L"engine\\driver\\Remove-Driver.ps1"};

TEST(UnpackDecisions, ProgressSpreadsThirtyPointsOverTheFiles) {
  std::vector<int32_t> eleven;
  // The expected values match 62 + 30 * (i + 1) / 11 rounded down, with i counted from zero: the
  // first file gives 62 + 2 = 64, the fourth 62 + 10 = 72, the last 62 + 30 = 92.
  for (size_t i = 0; i < 11; ++i) eleven.push_back(UnpackProgress(i, 11));
  EXPECT_EQ(eleven, (std::vector<int32_t>{64, 67, 70, 72, 75, 78, 81, 83, 86, 89, 92}));
  // The last file reaches 92 whatever the count, be it one file or two thousand.
  EXPECT_EQ(UnpackProgress(0, 1), 92);
  EXPECT_EQ(UnpackProgress(1999, 2000), 92);
}

TEST(UnpackDecisions, InstallFolderKeepsOnlyADriveRootsBackslash) {
  // All trailing backslashes go, even two in a row, and a share's root loses its own too. A drive
  // root must keep its backslash, because "D:" alone means the current folder of that drive; the
  // "\\?\" form follows the same rule.
  struct Case {
    std::wstring target, folder;
  } cases[] = {{L"C:\\Program Files\\Tesserine", L"C:\\Program Files\\Tesserine"},
               {L"C:\\Tesserine\\\\", L"C:\\Tesserine"},
               {L"D:\\", L"D:\\"},
               {L"\\\\server\\share\\", L"\\\\server\\share"},
               {L"\\\\?\\D:\\", L"\\\\?\\D:\\"}};
  for (const Case& c : cases)
    EXPECT_EQ(InstallFolderFrom(c.target), c.folder) << Narrow(c.target);
}

TEST(UnpackDecisions, StaleRemovalDeletesPlainFilesOnly) {
  struct Case {
    // The attributes are flags, so the decision rests on single bits: archive and read-only do not
    // protect a file, while the folder bit or the link bit alone is enough to leave the item
    // alone.
    DWORD attributes;
    StaleAction action;
  } cases[] = {
      {FILE_ATTRIBUTE_NORMAL, StaleAction::Delete},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, StaleAction::Delete},
      {FILE_ATTRIBUTE_DIRECTORY, StaleAction::LeaveAlone},
      {FILE_ATTRIBUTE_REPARSE_POINT, StaleAction::LeaveAlone},  // a file link
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, StaleAction::LeaveAlone},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StaleActionFor(c.attributes), c.action) << "attributes " << c.attributes;
}

TEST_F(Unpacking, ElevenFilesLandWithTheirManifestAndOneLogLine) {
  std::vector<FixtureEntry> entries;
  for (const std::wstring& name : kEleven)
    entries.push_back({.name = Narrow(name), .content = "content of " + Narrow(name)});
  std::wstring folder = NewFolder(L"eleven");
  // Must be read before unpacking, or the line the step writes would lie before the offset and be
  // missed.
  size_t log = LogSize();
  // The trailing backslash is deliberate input: the paths checked below are built without it. The
  // folder does not exist yet, so the step has to create it.
  Unpack(folder + L"\\", BuildZip(entries));

  EXPECT_EQ(installer_.Progress.load(), 92);
  EXPECT_EQ(installer_.Status.Get(), L"Getting ready");  // the step never writes Status
  EXPECT_EQ(LogSince(log), std::vector<std::wstring>{L"Copied 11 files."});
  std::vector<std::wstring> expected = kEleven;
  // The manifest is a file in the folder but does not list itself, so it is added here and left
  // out of the text built below.
  expected.push_back(L"install-manifest.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Files(folder), expected);  // and no staged file left
  for (const std::wstring& name : kEleven)
    EXPECT_EQ(ReadBytes(folder + L"\\" + name), "content of " + Narrow(name));
  std::string manifest;
  // Every line ends with CR LF, the last one too, in archive order.
  for (const std::wstring& name : kEleven) manifest += Narrow(name) + "\r\n";
  EXPECT_EQ(ReadBytes(folder + L"\\install-manifest.txt"), manifest);
}

TEST_F(Unpacking, OneFileAndNoFiles) {
  std::wstring folder = NewFolder(L"one");
  size_t log = LogSize();
  Unpack(folder, BuildZip({{.name = "only.txt", .content = "1"}}));
  EXPECT_EQ(installer_.Progress.load(), 92);
  EXPECT_EQ(LogSince(log), std::vector<std::wstring>{L"Copied 1 files."});

  // No file entries: everything the previous manifest lists goes, the
  // manifest is empty and Progress stays where Run put it.
  WriteBytes(folder + L"\\sub\\other.txt", "x");
  // Replaces the manifest of the first run, which listed only.txt alone, so that a file in a
  // subfolder is due for removal as well.
  WriteBytes(folder + L"\\install-manifest.txt", "only.txt\r\nsub\\other.txt\r\n");
  log = LogSize();
  // An archive that holds nothing but a folder entry, so there is no file to count or to report
  // progress for.
  Unpack(folder, BuildZip({{.name = "folder\\", .content = ""}}));
  EXPECT_EQ(installer_.Progress.load(), 62);
  EXPECT_EQ(LogSince(log), std::vector<std::wstring>{L"Copied 0 files."});
  EXPECT_EQ(Files(folder), std::vector<std::wstring>{L"install-manifest.txt"});
  EXPECT_EQ(ReadBytes(folder + L"\\install-manifest.txt"), "");
  EXPECT_TRUE(Exists(folder + L"\\sub"));  // folders are never deleted
}

TEST_F(Unpacking, FolderEntriesAreSkippedAndSlashesBecomeBackslashes) {
  std::wstring folder = NewFolder(L"slashes");
  Unpack(folder, BuildZip({{.name = "docs/", .content = ""},
                           {.name = "docs/read me.txt", .content = "r"},
                           {.name = "engine\\", .content = ""},
                           {.name = "a\\b/c.txt", .content = "c"},
                           {.name = "unix/made.txt", .content = "u", .host = 3}}));
  EXPECT_EQ(installer_.Progress.load(), 92);
  EXPECT_EQ(Files(folder), (std::vector<std::wstring>{L"a\\b\\c.txt", L"docs\\read me.txt",
                                                      L"install-manifest.txt",
                                                      L"unix\\made.txt"}));
  // A folder comes into being only for a file inside it. The docs folder exists because of its
  // file, whereas this entry had none.
  EXPECT_FALSE(Exists(folder + L"\\engine"));
  // Archive order, so docs comes before a, unlike in the sorted list above. The names carry
  // backslashes whatever the archive used.
  EXPECT_EQ(ReadBytes(folder + L"\\install-manifest.txt"),
            "docs\\read me.txt\r\na\\b\\c.txt\r\nunix\\made.txt\r\n");
}

// The short form (8.3 names) of `relative` below `folder`, as Windows gives
// it for a file that exists; the folder's own part is left out.
std::string ShortForm(const std::wstring& folder, const std::wstring& relative) {
  wchar_t buffer[MAX_PATH];
  // Works only for something that exists on disk, so callers write or unpack the file first.
  DWORD length = GetShortPathNameW((folder + L"\\" + relative).c_str(), buffer, MAX_PATH);
  EXPECT_GT(length, 0u) << Narrow(relative);
  std::wstring path(buffer, length);
  size_t cut = path.size();
  // Steps back one backslash for each segment, counted from the end, because the folder's own part
  // may be shortened too and its length says nothing. For "sub\first.newest" it takes two steps,
  // and what follows the second backslash found is the short form of both segments.
  for (size_t segments = 1 + std::count(relative.begin(), relative.end(), L'\\'); segments--;)
    cut = path.find_last_of(L'\\', cut - 1);
  std::wstring form = path.substr(cut + 1);
  // If the volume gives no short names, the tests built on them would prove nothing, so this must
  // show as a failure.
  EXPECT_NE(form, relative) << "no short name for " << Narrow(relative);
  return Narrow(form);
}

TEST_F(Unpacking, AnEntryOutsideTheFolderStopsBeforeAnythingOfItIsWritten) {
  // The temp folder lies four levels above the install folder used below, so this is where a name
  // that climbs four times would land. The next path is the target of the rows that name the
  // drive's root.
  const std::wstring outside = Win32::TempFolder() + L"payload-escaped.txt";
  const std::wstring root = L"C:\\payload-escaped.txt";
  // One character more than the longest name allowed; the test of the longest length covers the
  // limit itself.
  const std::string longest(kLongestFileName + 1, 'n');
  // Each row makes an archive of two entries, a good one and then the refused one. In the row "a"
  // after "a.new", the staged copy of "a" would be "a.new", overwriting the file just installed;
  // the rows with first.txt.new try the clash the other way round. The name with a zero inside is
  // given its length of 14, or it would end at the zero.
  struct Row {
    std::string name;                  // the entry refused
    std::string first = "first.txt";  // the entry written before it
    bool byShortName = false;          // the entry is the short name of `name`
    bool stagedByShortName = false;    // the entry's staged copy is the short name of `first`
  } rows[] = {
      {"..\\payload-escaped.txt"}, {"../payload-escaped.txt"}, {"sub\\..\\..\\payload-escaped.txt"},
      {"C:\\payload-escaped.txt"}, {"\\\\?\\C:\\payload-escaped.txt"}, {"\\payload-escaped.txt"},
      {"/payload-escaped.txt"},    {"first.txt:stream"},       {"C:payload-escaped.txt"},
      {std::string("first.txt\0.exe", 14)}, {"."},
      // Segments that Windows does not keep as written, and that this
      // system's resolver may read as ".." only on a later call.
      {"...\\payload-escaped.txt"}, {"...\\...\\payload-escaped.txt"},
      {"...\\...\\...\\...\\payload-escaped.txt"}, {"sub\\..\\...\\payload-escaped.txt"},
      {".\\...\\payload-escaped.txt"}, {"....\\...\\payload-escaped.txt"},
      {".../payload-escaped.txt"}, {"....\\x.txt"}, {"sub\\..."},
      {"x.txt."}, {"x.txt "}, {"sub.\\x.txt"}, {"sub \\x.txt"}, {".. \\x.txt"},
      {" ..\\x.txt"}, {". .\\x.txt"}, {"... \\x.txt"},
      // Names the setup keeps for itself, and a file name whose staged copy
      // could not exist.
      {longest}, {"sub\\" + longest + ".txt"},
      {"install-manifest.txt"}, {"INSTALL-Manifest.TXT"}, {".\\install-manifest.txt"},
      {"sub\\..\\install-manifest.txt"}, {"install-manifest.txt\\x.txt"},
      {"install-manifest.txt", "first.txt", true},
      {"a", "a.new"}, {"A", "a.NEW"}, {"sub\\..\\a", "a.new"}, {"a", "a.new\\x.txt"},
      {"first.txt.new"}, {"FIRST.TXT.NEW"}, {"first.txt.new\\x.txt"},
      {"", "first.newer", false, true}, {"", "sub\\first.newest", false, true},
  };
  for (const Row& row : rows) {
    // The install folder lies three folders deep in a folder of its own, so
    // that every change outside it shows.
    std::wstring base = NewFolder(L"slip");
    // Names that climb up to three levels still land inside base, where the listing below finds
    // them.
    std::wstring folder = base + L"\\a\\b\\install";
    WriteBytes(folder + L"\\old.txt", "old");
    // Makes old.txt the file of a previous install that the new archive lacks. If stale removal
    // ran in spite of the error, it would be deleted.
    WriteBytes(folder + L"\\install-manifest.txt", "old.txt\r\n");
    std::string name = row.name;
    // The manifest was written just above, so Windows already has a short name for it.
    if (row.byShortName) name = ShortForm(folder, Utf16FromUtf8(row.name));
    if (row.stagedByShortName) {  // "FIRS~XYZ.NEW" less its ".NEW"
      const std::wstring first = Utf16FromUtf8(row.first);
      // The file has to exist before its short name can be asked for. Its content differs from the
      // entry's, so the check further down still proves that the entry was written.
      WriteBytes(folder + L"\\" + first, "old");
      name = ShortForm(folder, first);
      // Drops the four characters of ".NEW". When the setup adds its own ".new" for the staged
      // copy, the result is again the short name of the first file.
      name.resize(name.size() - 4);
    }
    size_t log = LogSize();
    std::wstring message = UnpackFailing<InstallFailed>(
        folder, BuildZip({{.name = row.first, .content = "1"}, {.name = name, .content = "evil"}}));
    // Only for failure output: long names are cut and a zero byte is made visible.
    std::string shown = name.size() > 60 ? name.substr(0, 20) + "..." : name;
    std::replace(shown.begin(), shown.end(), '\0', '0');
    EXPECT_EQ(message, L"This copy of setup is damaged. Download it again from " +
                           std::wstring(BuildSettings::kSiteHost) + L".")
        << shown;
    EXPECT_EQ(LogSince(log), std::vector<std::wstring>{}) << shown;
    std::wstring first = Utf16FromUtf8(row.first);
    std::replace(first.begin(), first.end(), L'/', L'\\');
    std::vector<std::wstring> expected = {L"a\\b\\install\\" + first,
                                          L"a\\b\\install\\install-manifest.txt",
                                          L"a\\b\\install\\old.txt"};
    std::sort(expected.begin(), expected.end());
    // An exact list of three files, so a staged copy left behind or a file written anywhere below
    // base fails here.
    EXPECT_EQ(Files(base), expected) << shown;
    EXPECT_EQ(ReadBytes(folder + L"\\install-manifest.txt"), "old.txt\r\n") << shown;
    // Entries are checked as their turn comes, so the good one before the refused one is already
    // in place and stays.
    EXPECT_EQ(ReadBytes(folder + L"\\" + first), "1") << shown;
    EXPECT_FALSE(Exists(outside) || Exists(outside + L".new") || Exists(root) ||
                 Exists(root + L".new"))
        << shown;
    // One of two files done: 62 + 30 * 1 / 2 = 77.
    EXPECT_EQ(installer_.Progress.load(), 77) << shown;  // the first of two entries
  }
}

TEST_F(Unpacking, AFileNameOfTheLongestLengthIsInstalled) {
  std::wstring folder = NewFolder(L"longest");
  const std::string name(kLongestFileName, 'n');
  // The limit is on the file name alone; with the folder in front, the entry's whole name is four
  // characters longer and still accepted.
  Unpack(folder, BuildZip({{.name = "sub\\" + name, .content = "x"}}));
  EXPECT_EQ(ReadBytes(folder + L"\\sub\\" + Utf16FromUtf8(name)), "x");
  EXPECT_EQ(Files(folder), (std::vector<std::wstring>{L"install-manifest.txt",
                                                      L"sub\\" + Utf16FromUtf8(name)}));
}

TEST_F(Unpacking, ADestinationHeldOpenGetsTwentyAttemptsThenTheSentence) {
  std::wstring folder = NewFolder(L"held");
  WriteBytes(folder + L"\\engine\\qvctl.exe", "old");
  WriteBytes(folder + L"\\install-manifest.txt", "gone.txt\r\n");
  WriteBytes(folder + L"\\gone.txt", "stale");
  // The lock lasts a minute unless ended, far longer than the attempts take, so no attempt can
  // succeed. The destructor ends it with the test.
  Holder holder(folder + L"\\engine\\qvctl.exe", 60000);
  size_t log = LogSize();
  std::wstring message = UnpackFailing<InstallFailed>(
      folder, BuildZip({{.name = "first.txt", .content = "1"},
                        {.name = "engine\\qvctl.exe", .content = "new"}}));
  EXPECT_EQ(message,
            L"Windows wouldn't let setup replace engine\\qvctl.exe, which usually means "
            L"Tesserine is still running. Close it from the notification area and run setup "
            L"again.");
  // Twenty attempts have nineteen pauses between them; there is none after the last.
  EXPECT_EQ(g_pauses.load(), 19);
  auto lines = LogSince(log);
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 tests for a beginning. The rest of the line is the reason, whose wording
  // is not fixed here, so the next check only asks that there is one.
  EXPECT_EQ(lines[0].rfind(L"Could not replace engine\\qvctl.exe: ", 0), 0u) << Narrow(lines[0]);
  EXPECT_GT(lines[0].size(), std::wstring(L"Could not replace engine\\qvctl.exe: ").size());
  // The staged copy is removed when the replacement fails, unlike after corrupt content, where it
  // stays.
  EXPECT_FALSE(Exists(folder + L"\\engine\\qvctl.exe.new"));
  // The old manifest is untouched, since the new one is written only after all files are in place.
  EXPECT_EQ(ReadBytes(folder + L"\\install-manifest.txt"), "gone.txt\r\n");
  EXPECT_TRUE(Exists(folder + L"\\gone.txt"));  // no stale removal after a failure
  EXPECT_EQ(ReadBytes(folder + L"\\first.txt"), "1");
}

TEST_F(Unpacking, ADestinationHeldBrieflyIsReplacedSilently) {
  std::wstring folder = NewFolder(L"brief");
  WriteBytes(folder + L"\\Tesserine.exe", "old");
  Holder holder(folder + L"\\Tesserine.exe", 60000);
  // Release returns only when the holder has ended, so the attempt after the first pause finds the
  // file free.
  g_at_first_pause = [&holder] { holder.Release(); };
  size_t log = LogSize();
  Unpack(folder, BuildZip({{.name = "Tesserine.exe", .content = "new"}}));
  // At least one pause proves that the lock made an attempt fail, and fewer than nineteen that
  // success did not need the last attempt. An exact count would depend on the machine.
  EXPECT_GE(g_pauses.load(), 1);
  EXPECT_LT(g_pauses.load(), 19);
  EXPECT_EQ(LogSince(log), std::vector<std::wstring>{L"Copied 1 files."});
  EXPECT_EQ(ReadBytes(folder + L"\\Tesserine.exe"), "new");
}

TEST_F(Unpacking, AStagedFileLeftByAFailedRunIsEmptiedAndReused) {
  std::wstring folder = NewFolder(L"leftover");
  // Much longer than the new content, so if the staged file were opened without being emptied, the
  // rest of the old bytes would show up behind "fresh".
  WriteBytes(folder + L"\\engine\\quorvane.exe.new", std::string(100000, 'L'));
  Unpack(folder, BuildZip({{.name = "engine\\quorvane.exe", .content = "fresh"}}));
  EXPECT_EQ(ReadBytes(folder + L"\\engine\\quorvane.exe"), "fresh");
  EXPECT_FALSE(Exists(folder + L"\\engine\\quorvane.exe.new"));
}

TEST_F(Unpacking, LastWriteTimeIsTheDosStampInLocalTimeOfThatDate) {
  TIME_ZONE_INFORMATION zone;
  GetTimeZoneInformation(&zone);
  // The UTC hours below hold only for this zone. Bias is in minutes and UTC is local time plus
  // Bias, so -60 is one hour ahead.
  ASSERT_EQ(zone.Bias, -60) << "the test runs with TZ=Europe/Berlin";
  std::wstring folder = NewFolder(L"stamps");
  // A DOS time has five bits for the hour, six for the minute and five for the seconds in steps of
  // two, so 10 stands for 20 seconds.
  const uint16_t stamp = (22 << 11) | (35 << 5) | 10;  // 22:35:20
  // A DOS date counts years from 1980, so 44 is 2024. The dates are 10 March and 10 July, one on
  // each side of the change to summer time, with the same time of day.
  Unpack(folder, BuildZip({{.name = "winter.txt", .content = "w",
                            .dosDate = (44 << 9) | (3 << 5) | 10, .dosTime = stamp},
                           {.name = "summer.txt", .content = "s",
                            .dosDate = (44 << 9) | (7 << 5) | 10, .dosTime = stamp}}));
  struct Case {
    const wchar_t* file;
    // 22:35 local is 21:35 UTC in winter, one hour ahead, and 20:35 in summer, two hours ahead.
    // Using one offset for both dates would get one of them wrong.
    WORD utcHour;
  } cases[] = {{L"winter.txt", 21}, {L"summer.txt", 20}};
  for (const Case& c : cases) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW((folder + L"\\" + c.file).c_str(), GetFileExInfoStandard,
                                     &data));
    SYSTEMTIME utc, local;
    FileTimeToSystemTime(&data.ftLastWriteTime, &utc);
    // Applies the zone's rule for the given date and not today's offset, so both files must come
    // back to 22:35:20. The month is left out below because it is where the two differ.
    SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
    EXPECT_EQ(utc.wHour, c.utcHour) << Narrow(c.file);
    EXPECT_EQ(std::vector<int>({local.wYear, local.wDay, local.wHour, local.wMinute,
                                local.wSecond}),
              std::vector<int>({2024, 10, 22, 35, 20}))
        << Narrow(c.file);
  }
}

TEST_F(Unpacking, StaleRemovalByResolvedPath) {
  std::wstring folder = NewFolder(L"stale");
  const std::vector<FixtureEntry> payload = {
      {.name = "Keep.txt", .content = "k"},
      {.name = "sub\\Kept.txt", .content = "k"},
      {.name = "Tesserine.exe", .content = "t"},
      {.name = "engine\\LICENSE-Quorvane.txt", .content = "l"},
      {.name = "Long Folder Name\\Some Long File.txt", .content = "f"}};
  // A real install first, so that its files have the short names Windows
  // gives them.
  Unpack(folder, BuildZip(payload));
  // One line of the previous manifest with what should become of it. The expected log lines must
  // come in the order of this table.
  struct Line {
    std::string text;
    const char* file;   // created before the run (relative), or nullptr
    bool remains;       // whether that file is still there afterwards
    const char* logged; // the start of its "Left behind " line, or nullptr
  };
  std::vector<Line> lines = {
      {"KEEP.TXT", nullptr, true, nullptr},               // only the case differs
      {"sub/Kept.txt", nullptr, true, nullptr},           // "/" separators
      {".\\Keep.txt", nullptr, true, nullptr},            // a "." segment
      {"sub\\x\\..\\Kept.txt", nullptr, true, nullptr},   // a ".." that stays inside
      {"Keep.txt.", nullptr, true, nullptr},              // a trailing dot
      {"sub\\Kept.txt  ", nullptr, true, nullptr},        // trailing spaces
      {"stale.txt", "stale.txt", false, nullptr},
      {"Stale.TXT", nullptr, false, nullptr},             // a repeat: one attempt
      {"engine\\old.dll", "engine\\old.dll", false, nullptr},
      {"gone.txt", nullptr, false, nullptr},              // missing, its folder is there
      {"nofolder\\gone.txt", nullptr, false, "Left behind nofolder\\gone.txt: "},
      {"held.txt", "held.txt", true, "Left behind held.txt: "},
      {"HELD.txt", nullptr, true, nullptr},               // a repeat: no second line
      {"afolder", "afolder\\inside.txt", true, "Left behind afolder: "},
      {"", nullptr, false, nullptr},
      {"..\\payload-outside.txt", nullptr, false, nullptr},
      {"C:\\payload-elsewhere.txt", nullptr, false, nullptr},
      {"\\payload-elsewhere.txt", nullptr, false, nullptr},
      // Segments Windows does not keep as written: skipped without a word.
      {"...\\payload-outside.txt", nullptr, false, nullptr},
      {"sub\\..\\...\\payload-outside.txt", nullptr, false, nullptr},
      {".\\...\\payload-outside.txt", nullptr, false, nullptr},
      {"....\\...\\Keep.txt", nullptr, false, nullptr},
      {"sub.\\Kept.txt", nullptr, false, nullptr},
      {"sub \\Kept.txt", nullptr, false, nullptr},
      {"dots.\\x.txt", "dots\\x.txt", true, nullptr},
      {"dots\\x.txt.", nullptr, true, nullptr},
  };
  // The files just written, named through their short names.
  for (const char* name : {"Tesserine.exe", "engine\\LICENSE-Quorvane.txt",
                           "Long Folder Name\\Some Long File.txt"})
    lines.push_back({ShortForm(folder, Utf16FromUtf8(name)), nullptr, false, nullptr});
  // Mixes a short folder name with a long file name, so comparing only fully short or fully long
  // forms would not find the match.
  lines.push_back({ShortForm(folder, L"Long Folder Name") + "\\Some Long File.txt", nullptr,
                   false, nullptr});
  const std::wstring outside = Win32::TempFolder() + L"payload-outside.txt";
  const std::wstring elsewhere = L"C:\\payload-elsewhere.txt";
  // Real files at the places the escaping lines point to, so that a deletion outside the folder
  // would be noticed.
  WriteBytes(outside, "o");
  WriteBytes(elsewhere, "e");
  std::string manifest;
  for (const Line& line : lines) {
    manifest += line.text + "\r\n";
    if (line.file) WriteBytes(folder + L"\\" + Utf16FromUtf8(line.file), "f");
  }
  // Replaces the manifest written by the first unpacking with the table's lines.
  WriteBytes(folder + L"\\install-manifest.txt", manifest);
  // Starts only after the loop has created held.txt, which the holder needs to find.
  Holder holder(folder + L"\\held.txt", 60000);

  size_t log = LogSize();
  Unpack(folder, BuildZip(payload));

  std::vector<std::wstring> expectedStarts;
  for (const Line& line : lines) {
    // Only the start is kept, because the reason after the colon is not fixed here.
    if (line.logged) expectedStarts.push_back(Utf16FromUtf8(line.logged));
    if (line.file) {
      std::wstring path = folder + L"\\" + Utf16FromUtf8(line.file);
      EXPECT_EQ(Exists(path), line.remains) << line.text;
    }
  }
  // The summary comes after all the lines about files left behind.
  expectedStarts.push_back(L"Copied 5 files.");
  EXPECT_TRUE(Exists(folder + L"\\afolder"));
  // These files were named in the old manifest under other spellings. They must be recognised as
  // part of the new payload and survive the removal that follows the copying.
  EXPECT_EQ(ReadBytes(folder + L"\\Keep.txt"), "k");
  EXPECT_EQ(ReadBytes(folder + L"\\sub\\Kept.txt"), "k");
  EXPECT_EQ(ReadBytes(folder + L"\\Tesserine.exe"), "t");
  EXPECT_EQ(ReadBytes(folder + L"\\engine\\LICENSE-Quorvane.txt"), "l");
  EXPECT_EQ(ReadBytes(folder + L"\\Long Folder Name\\Some Long File.txt"), "f");
  EXPECT_TRUE(Exists(outside));
  EXPECT_TRUE(Exists(elsewhere));
  // The file that could not go is not listed, so no later run tries again.
  EXPECT_EQ(ReadBytes(folder + L"\\install-manifest.txt"),
            "Keep.txt\r\nsub\\Kept.txt\r\nTesserine.exe\r\nengine\\LICENSE-Quorvane.txt\r\n"
            "Long Folder Name\\Some Long File.txt\r\n");
  // Cleaned up before the ASSERT below, which could leave the test early and strand both files.
  DeleteFileW(outside.c_str());
  DeleteFileW(elsewhere.c_str());
  auto logged = LogSince(log);
  // The loop uses one index for both lists, so their lengths must agree first.
  ASSERT_EQ(logged.size(), expectedStarts.size());
  for (size_t i = 0; i < logged.size(); ++i)
    EXPECT_EQ(logged[i].rfind(expectedStarts[i], 0), 0u) << Narrow(logged[i]);
}

TEST_F(Unpacking, AnEntryThatNamesAnInstalledFileByItsShortNameKeepsIt) {
  std::wstring folder = NewFolder(L"shortentry");
  Unpack(folder, BuildZip({{.name = "Tesserine.exe", .content = "old"}}));
  // Asked for after the first run, since the short name exists only once the file does.
  const std::string alias = ShortForm(folder, L"Tesserine.exe");
  Unpack(folder, BuildZip({{.name = alias, .content = "new"}}));
  // Whatever name the file now has, the line of the previous manifest did
  // not delete what this run wrote.
  std::vector<std::wstring> files = Files(folder);
  // The payload file and the manifest, so the alias replaced the installed file and did not add a
  // second one.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(ReadBytes(folder + L"\\" + Utf16FromUtf8(alias)), "new");
  // The manifest keeps the name as the archive spells it, here the short one.
  EXPECT_EQ(ReadBytes(folder + L"\\install-manifest.txt"), alias + "\r\n");
}

TEST_F(Unpacking, APreviousManifestIsReadInAnyOfItsEncodings) {
  struct Case {
    const char* what;
    // The UTF-16 texts contain zero bytes, so their length is given: 2 for the mark and 8
    // characters of 2 bytes make 18. In the marked cases old.txt is the first line, so a mark left
    // in the text would spoil its name and the file would stay.
    std::string bytes;
  } cases[] = {
      {"utf-8 mark", "\xEF\xBB\xBF" "old.txt\r\n"},
      {"utf-16 le", std::string("\xFF\xFEo\0l\0d\0.\0t\0x\0t\0\n\0", 18)},
      {"utf-16 be", std::string("\xFE\xFF\0o\0l\0d\0.\0t\0x\0t\0\r", 18)},
      {"lone lf", "x\nold.txt\n"},
      {"lone cr", "x\rold.txt"},
  };
  for (const Case& c : cases) {
    std::wstring folder = NewFolder(L"encodings");
    WriteBytes(folder + L"\\old.txt", "o");
    WriteBytes(folder + L"\\install-manifest.txt", c.bytes);
    Unpack(folder, BuildZip({{.name = "new.txt", .content = "n"}}));
    EXPECT_FALSE(Exists(folder + L"\\old.txt")) << c.what;
    // The new manifest is plain text without a mark and with CR LF, whatever the old one used.
    EXPECT_EQ(ReadBytes(folder + L"\\install-manifest.txt"), "new.txt\r\n") << c.what;
  }
}

TEST_F(Unpacking, CorruptContentNeverReplacesTheDestination) {
  struct Case {
    const char* what;
    // Three ways to be corrupt: a wrong checksum, a stated size of 4 for content of 11 bytes, and
    // a damaged compressed stream.
    FixtureEntry entry;
  } cases[] = {
      {"crc", {.name = "data.bin", .content = "new content", .crc = 77}},
      {"size", {.name = "data.bin", .content = "new content", .statedSize = 4}},
      {"deflate", {.name = "data.bin", .content = "new content", .breakDeflate = true}},
  };
  for (const Case& c : cases) {
    std::wstring folder = NewFolder(L"corrupt");
    WriteBytes(folder + L"\\data.bin", "old");
    WriteBytes(folder + L"\\install-manifest.txt", "data.bin\r\nstale.txt\r\n");
    WriteBytes(folder + L"\\stale.txt", "s");
    size_t log = LogSize();
    // Only the type of the error matters here, so the message is dropped.
    UnpackFailing<InvalidData>(folder, BuildZip({c.entry}));
    // The content is checked while it goes into the staged file, before the destination is
    // touched.
    EXPECT_EQ(ReadBytes(folder + L"\\data.bin"), "old") << c.what;
    EXPECT_TRUE(Exists(folder + L"\\data.bin.new")) << c.what;  // the staged file stays
    EXPECT_TRUE(Exists(folder + L"\\stale.txt")) << c.what;
    EXPECT_EQ(ReadBytes(folder + L"\\install-manifest.txt"), "data.bin\r\nstale.txt\r\n")
        << c.what;
    EXPECT_EQ(LogSince(log), std::vector<std::wstring>{}) << c.what;
  }
}

TEST_F(Unpacking, WithoutAPayloadResourceNothingIsWritten) {
  // This test program carries no "payload" resource, as an incomplete copy
  // of setup would not.
  std::wstring folder = NewFolder(L"incomplete");
  // Calls the step directly, because Unpack would hand it an archive and bypass the search for the
  // resource.
  installer_.TargetDir = folder;
  try {
    installer_.ExtractPayload();
    ADD_FAILURE() << "no error";
  } catch (const InstallFailed& error) {
    EXPECT_EQ(error.Message(), L"This copy of setup is incomplete. Download it again from " +
                                   std::wstring(BuildSettings::kSiteHost) + L".");
  }
  EXPECT_FALSE(Exists(folder));

  // Bytes that are no archive: the reader's error, and nothing written.
  UnpackFailing<InvalidData>(folder, std::vector<uint8_t>(100, 'Z'));
  // The archive has to open before the install folder is created, so a bad one leaves no trace.
  EXPECT_FALSE(Exists(folder));
}

}  // namespace
}  // namespace Tesserine::Setup
