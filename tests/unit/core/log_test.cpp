// The log's bytes and its failure handling, on real files.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "setup/core/installer.h"
#include "setup/core/log_line.h"
#include "setup/win32/paths.h"
#include "tests/support/files.h"

namespace Tesserine::Setup {

using Testing::ReadFileText;
namespace {

// Gives a test its own folder under the temp folder and the path of a log in it. SetUp does not
// create the log, so the first LogTo has to.
struct LogFile : ::testing::Test {
  void SetUp() override {
    folder = Win32::JoinPath(Win32::TempFolder(), L"log-test-" + std::to_wstring(GetTickCount64()));
    CreateDirectoryW(folder.c_str(), nullptr);
    path = Win32::JoinPath(folder, L"TesserineSetup.log");
  }
  void TearDown() override {
    // DeleteFileW refuses a read-only file, and RemoveDirectoryW refuses a folder that is not
    // empty, so the attribute goes first, then the file, then the folder.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
    RemoveDirectoryW(folder.c_str());
  }
  std::wstring folder, path;
};

TEST(LogLine, FixedFormatUtf8CrLf) {
  EXPECT_EQ(FormatLogLine({2026, 3, 4, 9, 5, 7}, L"Done"), "2026-03-04 09:05:07  Done\r\n");
  // An empty message still keeps the two blanks after the stamp, so the message starts at the same
  // column on every line.
  EXPECT_EQ(FormatLogLine({2026, 12, 31, 23, 59, 59}, L""), "2026-12-31 23:59:59  \r\n");
  EXPECT_EQ(FormatLogLine({2026, 1, 1, 0, 0, 0}, L"a\r\nb"), "2026-01-01 00:00:00  a\r\nb\r\n");
  EXPECT_EQ(FormatLogLine({2026, 1, 1, 0, 0, 0}, L"Zoë €"),
            "2026-01-01 00:00:00  Zo\xC3\xAB \xE2\x82\xAC\r\n");
  // An unpaired surrogate from a folder name: replaced, the line stays whole.
  std::wstring lone = L"C:\\x";
  // 0xD800 must be followed by a low surrogate, and "y" is not one. It becomes U+FFFD, the bytes
  // EF BF BD.
  lone += static_cast<wchar_t>(0xD800);
  lone += L"y";
  EXPECT_EQ(FormatLogLine({2026, 1, 1, 0, 0, 0}, lone), "2026-01-01 00:00:00  C:\\x\xEF\xBF\xBDy\r\n");
}

TEST_F(LogFile, AppendsWithoutByteOrderMark) {
  ASSERT_TRUE(LogTo(path, L"first"));
  ASSERT_TRUE(LogTo(path, L"second\nline"));
  std::string bytes = ReadFileText(path);
  // regex_match has to cover the whole file, so a byte order mark or any other extra byte fails.
  // The bare line feed inside the second message stays as it was passed.
  std::regex shape(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  first\r\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  second\nline\r\n");
  EXPECT_TRUE(std::regex_match(bytes, shape)) << bytes;
}

TEST_F(LogFile, ReadOnlyFileIsLeftAlone) {
  ASSERT_TRUE(LogTo(path, L"kept"));
  std::string before = ReadFileText(path);
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(LogTo(path, L"dropped"));
  EXPECT_EQ(ReadFileText(path), before);
}

TEST_F(LogFile, MissingFolderIsNeverCreated) {
  std::wstring missing = Win32::JoinPath(folder, L"gone\\TesserineSetup.log");
  EXPECT_FALSE(LogTo(missing, L"dropped"));
  // Neither the file nor its folder may appear.
  EXPECT_EQ(GetFileAttributesW(Win32::JoinPath(folder, L"gone").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(LogFile, FileHeldOpenForWritingDropsTheLine) {
  // This handle shares both reading and writing, so the refusal has to come from the way LogTo
  // opens the file.
  HANDLE other = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(LogTo(path, L"dropped"));
  CloseHandle(other);
  // The earlier failure leaves nothing behind: once the other handle is closed, the same path can
  // be written again.
  EXPECT_TRUE(LogTo(path, L"written"));
}

// Both names lead to one file, so an append through the log's name would change elsewhere.txt as
// well.
TEST_F(LogFile, HardLinkedLogIsNotWrittenThrough) {
  std::wstring elsewhere = Win32::JoinPath(folder, L"elsewhere.txt");
  { std::ofstream(elsewhere.c_str()) << "precious"; }
  if (!CreateHardLinkW(path.c_str(), elsewhere.c_str(), nullptr)) GTEST_SKIP() << "no hard links here";
  EXPECT_FALSE(LogTo(path, L"dropped"));
  EXPECT_EQ(ReadFileText(elsewhere), "precious");
  // TearDown knows just the log's name, and the folder cannot be removed while this file is in it.
  DeleteFileW(elsewhere.c_str());
}

TEST_F(LogFile, TwoThreadsLoseNoLine) {
  constexpr int kLines = 200;
  auto writer = [&](const wchar_t* who) {
    // The result is not looked at here; a dropped line shows up in the count below.
    for (int i = 0; i < kLines; ++i) LogTo(path, std::wstring(who) + std::to_wstring(i));
  };
  std::thread a(writer, L"worker "), b(writer, L"main ");
  a.join();
  b.join();
  std::istringstream lines(ReadFileText(path));
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    // getline removes the line feed and leaves the carriage return, which the pattern expects. Two
    // lines mixed together would not match; the stamp fills the first 19 characters.
    EXPECT_TRUE(std::regex_match(line, std::regex(".{19}  (worker|main) \\d+\r"))) << line;
    ++count;
  }
  EXPECT_EQ(count, 2 * kLines);
}

TEST(LogPath, TempFolderJoinedWithTheName) {
  EXPECT_EQ(Installer::LogPath(), Win32::JoinPath(Win32::TempFolder(), L"TesserineSetup.log"));
}

}  // namespace
}  // namespace Tesserine::Setup
