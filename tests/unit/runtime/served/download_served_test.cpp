// Installer::Download against the loopback HTTPS server of
// tests/e2e/test_runtime.py, which passes its origins in the environment:
//   TESSERINE_TEST_ORIGIN            https://localhost:<port>, trusted root
//   TESSERINE_TEST_UNTRUSTED_ORIGIN  the same answers, certificate of an unknown issuer
// and serves the paths used below.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "setup/core/errors.h"
#include "setup/core/installer.h"
#include "setup/core/waits.h"
#include "setup/runtime/runtime_link.h"
#include "setup/win32/paths.h"
#include "tests/support/log_tail.h"
#include "setup/core/text.h"
#include "tests/support/files.h"

namespace Tesserine::Setup {

using Testing::ReadFileText;

using Testing::LogMessagesFrom;
using Testing::LogSize;

// On success the length leaves out the closing null; when the buffer is too small it is the size
// needed, at least 512 here. An unset variable and an overlong value therefore both come back as
// an empty string, never as a cut-off one.
std::wstring EnvironmentText(const wchar_t* name) {
  wchar_t value[512];
  DWORD length = GetEnvironmentVariableW(name, value, 512);
  return length && length < 512 ? std::wstring(value, length) : std::wstring();
}

// This program's own runtime link: the test server's.
extern const std::wstring RuntimeDownloadLink =
    EnvironmentText(L"TESSERINE_TEST_ORIGIN") + kRuntimeDownloadPath;

namespace {

// That is 3158073 bytes, a little over 3 MB, which is why the finished status reads "3 of 3 MB".
constexpr int64_t kLongBody = 3 * 1048576 + 12345;  // the server's /long: bytes i % 251

std::wstring Origin() { return EnvironmentText(L"TESSERINE_TEST_ORIGIN"); }

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Gives each test its own Installer, a path with no file at it and known markers for progress and
// status, so a test can tell what a download changed.
class Served : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so nothing is fetched without the
    // server.
    ASSERT_FALSE(Origin().empty()) << "run through tests/e2e/test_runtime.py";
    path_ = Win32::JoinPath(Win32::TempFolder(), L"served-download.bin");
    DeleteFileW(path_.c_str());
    // The whole set is saved, so a test may change any bound and leave the restoring to TearDown.
    saved_ = Bounds();
    // 5 is also the lower end of the range that Fetch passes, so progress that stays at 5 means no
    // step was reported.
    installer_.Progress.store(5);
    installer_.Status.Set(L"before");
    offset_ = LogSize();
  }
  void TearDown() override {
    Bounds() = saved_;
    DeleteFileW(path_.c_str());
  }
  // The download owns the progress range from 5 to 48: a complete body of announced length ends at
  // exactly 48.
  void Fetch(const std::wstring& link) { installer_.Download(link, path_, 5, 48); }

  Installer installer_;
  std::wstring path_;
  WaitBounds saved_;
  std::streamoff offset_ = 0;
};

TEST_F(Served, AnnouncedBodyIsStoredWithProgressAndOneLogLine) {
  std::wstring link = Origin() + L"/long";
  Fetch(link);
  std::string body = ReadFileText(path_);
  ASSERT_EQ(static_cast<int64_t>(body.size()), kLongBody);
  // Samples the body instead of comparing 3 million bytes. The step is no multiple of 251, so the
  // expected value keeps changing: 0, 83, 166, 249, 81. A shifted or repeated block would show.
  for (size_t i = 0; i < body.size(); i += 4099)
    ASSERT_EQ(static_cast<uint8_t>(body[i]), i % 251) << "byte " << i;
  EXPECT_EQ(installer_.Progress.load(), 48);
  EXPECT_EQ(installer_.Status.Get(), L"Downloading Microsoft .NET 10 from Microsoft (3 of 3 MB)");
  EXPECT_EQ(LogMessagesFrom(offset_),
            std::vector<std::string>{"Downloaded " + std::to_string(kLongBody) + " bytes from " +
                                     Utf8FromUtf16(link) + "."});
}

TEST_F(Served, BodiesWithoutALengthLeaveProgressAndStatusAlone) {
  struct Case {
    const wchar_t* path;
    int64_t size;
  } cases[] = {{L"/chunked", kLongBody}, {L"/empty", 0}};
  // Both rounds use the same path and installer. The file of the first round is still there when
  // /empty is fetched, so a size of 0 also proves that the old content was dropped.
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8FromUtf16(c.path));
    // Taken anew each round, so the log check sees just this round's line.
    auto offset = LogSize();
    std::wstring link = Origin() + c.path;
    Fetch(link);
    EXPECT_EQ(static_cast<int64_t>(ReadFileText(path_).size()), c.size);
    EXPECT_TRUE(Exists(path_));
    EXPECT_EQ(installer_.Progress.load(), 5);
    EXPECT_EQ(installer_.Status.Get(), L"before");
    EXPECT_EQ(LogMessagesFrom(offset),
              std::vector<std::string>{"Downloaded " + std::to_string(c.size) + " bytes from " +
                                       Utf8FromUtf16(link) + "."});
  }
}

TEST_F(Served, RedirectIsFollowedAndTheLinkIsLoggedAsPassed) {
  // The log must name this link, not the address the server redirects to.
  std::wstring link = Origin() + L"/redirect";
  Fetch(link);
  EXPECT_EQ(static_cast<int64_t>(ReadFileText(path_).size()), kLongBody);
  EXPECT_EQ(LogMessagesFrom(offset_),
            std::vector<std::string>{"Downloaded " + std::to_string(kLongBody) + " bytes from " +
                                     Utf8FromUtf16(link) + "."});
}

TEST_F(Served, ErrorStatusMakesNoFileAndLeavesAnOlderOneAlone) {
  // The older file must survive a 404, which means the status has to be checked before the output
  // file is opened.
  std::ofstream(path_.c_str(), std::ios::binary) << "older";
  try {
    Fetch(Origin() + L"/missing");
    ADD_FAILURE() << "no error";
  } catch (const HttpRequestError& error) {
    EXPECT_EQ(error.StatusCode(), 404);
  }
  EXPECT_EQ(ReadFileText(path_), "older");
  EXPECT_TRUE(LogMessagesFrom(offset_).empty());
}

TEST_F(Served, BrokenBodiesFailAsStreamErrorsOrTimeOuts) {
  // Short bounds let /stall and /silent fail after about two seconds; TearDown restores them.
  Bounds().DownloadStallMs = 2000;
  Bounds().DownloadHeadersMs = 2000;
  struct Case {
    const wchar_t* path;
    const char* kind;  // what is raised
    bool fileLeft;     // the partial file stays behind
  } cases[] = {
      {L"/drop", "IOError", true},
      {L"/stall", "TimeoutError", true},
      {L"/silent", "TimeoutError", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8FromUtf16(c.path));
    // Removes the partial file of the round before. Otherwise /silent, which must leave none,
    // would find the one from /stall.
    DeleteFileW(path_.c_str());
    // Stays "none" when Fetch returns normally, which matches no row and so fails the comparison.
    std::string kind = "none";
    try {
      Fetch(Origin() + c.path);
    } catch (const SetupError& error) {
      kind = Utf8FromUtf16(std::wstring(error.Kind()));
      SCOPED_TRACE(Utf8FromUtf16(error.FullText()));
    }
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(Exists(path_), c.fileLeft);
    if (c.fileLeft) {
      EXPECT_GT(ReadFileText(path_).size(), 0u);
    }
  }
  EXPECT_TRUE(LogMessagesFrom(offset_).empty());
}

TEST_F(Served, ASlowButLiveBodyOutlastingTheStallBoundCompletes) {
  // 2,000 bytes at 256 bytes a second: about eight seconds, four times the
  // bound, with never more than a quarter of a second between bytes.
  Bounds().DownloadStallMs = 2000;
  std::wstring link = Origin() + L"/trickle";
  Fetch(link);
  std::string body = ReadFileText(path_);
  ASSERT_EQ(body.size(), 2000u);
  for (size_t i = 0; i < body.size(); ++i) ASSERT_EQ(static_cast<uint8_t>(body[i]), i % 251) << i;
  EXPECT_EQ(installer_.Progress.load(), 48);
  EXPECT_EQ(LogMessagesFrom(offset_),
            std::vector<std::string>{"Downloaded 2000 bytes from " + Utf8FromUtf16(link) + "."});
}

TEST_F(Served, APauseWithinTheStallBoundIsWaitedOut) {
  // The server stops for 35 seconds halfway through the body: longer than
  // the HTTP stack's own default receive time-out, shorter than ours.
  Bounds().DownloadStallMs = 60000;
  std::wstring link = Origin() + L"/pause";
  Fetch(link);
  EXPECT_EQ(ReadFileText(path_).size(), 200000u);
  EXPECT_EQ(LogMessagesFrom(offset_),
            std::vector<std::string>{"Downloaded 200000 bytes from " + Utf8FromUtf16(link) + "."});
}

TEST_F(Served, UntrustedServerAndUnusableLinksFailBeforeAnyFile) {
  std::wstring untrusted = EnvironmentText(L"TESSERINE_TEST_UNTRUSTED_ORIGIN");
  ASSERT_FALSE(untrusted.empty());
  // The server gives the same answers here, so the certificate alone makes the request fail.
  EXPECT_THROW(Fetch(untrusted + L"/long"), HttpRequestError);
  EXPECT_THROW(Fetch(L"https://localhost:1/long"), HttpRequestError);  // nobody listens
  EXPECT_THROW(Fetch(L"not a link"), ArgumentError);
  // One check covers all four links, since SetUp removed the file and nothing in between may
  // create it.
  EXPECT_FALSE(Exists(path_));
}

TEST_F(Served, SelfTestLogsTheCheckAndRemovesItsFile) {
  // The server answers the runtime path with an unsigned program.
  std::wstring scratch = Win32::JoinPath(Win32::TempFolder(), L"TesserineSetup-runtime-check.exe");
  // The check has to cope with a file already at its scratch path, and must remove it afterwards
  // in spite of the failed signature.
  std::ofstream(scratch.c_str(), std::ios::binary) << "left over from an earlier run";
  // The download itself succeeds; the result is false because the signature check fails.
  EXPECT_FALSE(installer_.CheckRuntimeDownload());
  auto log = LogMessagesFrom(offset_);
  // The order matters: download, signature failure, then the summary. The first and last lines
  // hold values that vary, so only their fixed parts are compared.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].rfind("Downloaded ", 0), 0u);
  // 0x800B0100 is the Windows code for a file that carries no signature.
  EXPECT_EQ(log[1], "Signature check failed: 0x800B0100.");
  EXPECT_EQ(log[2].rfind("Runtime download check: ", 0), 0u);
  EXPECT_NE(log[2].find(" bytes, signed by Microsoft: False."), std::string::npos);
  EXPECT_FALSE(Exists(scratch));
}

}  // namespace
}  // namespace Tesserine::Setup
