// Pure decisions of the setup core: system check, version, error kinds.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "setup/core/errors.h"
#include "setup/core/installer.h"
#include "setup/core/system_facts.h"
#include "setup/core/text.h"
#include "setup/win32/handles.h"
#include "setup/win32/paths.h"
#include "setup/win32/win32_error.h"

namespace Tesserine::Setup {
namespace {

// ProcessorProblem hands back an empty optional when the machine is accepted and a sentence to
// show when it is not, so a missing value means success here. Zero is among the refused codes, so
// a machine value that was never filled in does not pass.
TEST(SystemCheck, ProcessorMustBeX64) {
  struct Case {
    uint16_t machine;
    bool passes;
  } cases[] = {{0x8664, true}, {0x014C, false}, {0xAA64, false}, {0x01C4, false}, {0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(!ProcessorProblem(c.machine).has_value(), c.passes) << std::hex << c.machine;
  }
  EXPECT_EQ(*ProcessorProblem(0xAA64), kWrongProcessorSentence);
  // GetNativeSystemInfo's fallback values.
  EXPECT_EQ(MachineFromProcessorArchitecture(9), 0x8664);
  // These results are the refused codes of the table above, while 9 gives the one code that
  // passes. The fallback therefore leads to the same verdicts as a machine code read directly.
  EXPECT_EQ(MachineFromProcessorArchitecture(12), 0xAA64);
  EXPECT_EQ(MachineFromProcessorArchitecture(0), 0x014C);
  EXPECT_EQ(MachineFromProcessorArchitecture(5), 0x01C4);
}

TEST(SystemCheck, WindowsBuild22000OrLater) {
  // 22000 is the lowest build that passes and 21999 the highest that is refused, so both sides of
  // the limit are pinned.
  EXPECT_FALSE(WindowsBuildProblem(22000).has_value());
  EXPECT_FALSE(WindowsBuildProblem(22631).has_value());
  EXPECT_EQ(*WindowsBuildProblem(21999), kOldWindowsSentence);
  EXPECT_EQ(*WindowsBuildProblem(19045), kOldWindowsSentence);
}

// Unlike the tests with made-up numbers, this one asks the system it runs on, so its result
// depends on how the Wine prefix is set up.
TEST(SystemCheck, PassesOnThisWindows11Prefix) { EXPECT_NO_THROW(Installer::CheckSystem()); }

// Builds the smallest version resource that holds a fixed-info block: a 6-byte header, the key in
// UTF-16, 2 bytes of padding, then 52 bytes of fixed info from offset 40, which makes 92. The two
// arguments are the packed file version, two 16-bit parts in each; fields not written stay zero.
std::vector<unsigned char> VersionBlob(uint32_t ms, uint32_t ls) {
  std::vector<unsigned char> blob(92, 0);
  // Writes the low byte first, as the resource format needs on any host. put32 builds on it, so
  // the signature 0xFEEF04BD lands as BD 04 EF FE from offset 40.
  auto put16 = [&](size_t at, uint16_t v) { blob[at] = v & 0xFF, blob[at + 1] = v >> 8; };
  auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
  put16(0, 92), put16(2, 52), put16(4, 0);
  const char16_t key[] = u"VS_VERSION_INFO";
  // 16 units are the 15 letters of the key and its terminating zero. They fill bytes 6 to 37;
  // bytes 38 and 39 stay zero so that the fixed info starts on a 4-byte boundary.
  for (size_t i = 0; i < 16; ++i) put16(6 + 2 * i, key[i]);
  put32(40, 0xFEEF04BD), put32(44, 0x10000), put32(48, ms), put32(52, ls);
  return blob;
}

TEST(SetupVersion, ThreeOfTheFourParts) {
  auto blob = VersionBlob(0x00010002, 0x00010000);
  EXPECT_EQ(ThreePartVersion(ParseFileVersion(blob.data(), blob.size())), L"1.2.1");
  // 0x000A0014 gives 10 and 20, 0xFFFF0007 gives 65535 and 7. The largest 16-bit part must come
  // out unsigned, not as -1.
  auto big = VersionBlob(0x000A0014, 0xFFFF0007);
  EXPECT_EQ(ThreePartVersion(ParseFileVersion(big.data(), big.size())), L"10.20.65535");
}

TEST(SetupVersion, FallsBackWhenThereIsNone) {
  auto broken = VersionBlob(0x00010002, 0x00010000);
  broken[40] = 0;  // no fixed-info signature
  EXPECT_FALSE(ParseFileVersion(broken.data(), broken.size()).has_value());
  // The pointer still leads to all 92 bytes; only the size says that the data ends inside the key.
  // The parser has to go by the size and not read on to offset 40.
  EXPECT_FALSE(ParseFileVersion(broken.data(), 20).has_value());
  EXPECT_FALSE(ParseFileVersion(nullptr, 0).has_value());
  EXPECT_EQ(ThreePartVersion(std::nullopt), L"1.0.0");
  // This test program carries no version resource.
  EXPECT_EQ(Installer::SetupVersion(), L"1.0.0");
}

TEST(Paths, JoinPutsOneBackslash) {
  EXPECT_EQ(Win32::JoinPath(L"C:\\Program Files", L"Tesserine"), L"C:\\Program Files\\Tesserine");
  // A drive root already ends in a backslash, so none is added.
  EXPECT_EQ(Win32::JoinPath(L"D:\\", L"Tesserine"), L"D:\\Tesserine");
  Installer installer;
  // The target folder may be stored with or without a closing backslash, since /DIR= keeps the one
  // the user typed. Both forms must lead to the same program path.
  installer.TargetDir = L"C:\\Apps\\Tesserine\\";
  EXPECT_EQ(installer.AppExePath(), L"C:\\Apps\\Tesserine\\Tesserine.exe");
  installer.TargetDir = L"C:\\Apps\\Tesserine";
  EXPECT_EQ(installer.AppExePath(), L"C:\\Apps\\Tesserine\\Tesserine.exe");
}

TEST(Paths, DeviceNamespaceFormsHaveOnePlainForm) {
  // The prefix is cut off and the rest is kept as typed, including forward slashes and dot
  // segments. For a share, the prefix and UNC give way to two backslashes: //./UNC/srv/share
  // becomes \\srv/share. An empty optional means refused, which differs from the empty string that
  // an empty path returns.
  struct Case {
    const wchar_t* given;
    const wchar_t* plain;  // nullptr: no plain form
  } cases[] = {
      {L"\\\\?\\C:\\Apps\\LP", L"C:\\Apps\\LP"},
      {L"\\\\?\\c:\\", L"c:\\"},
      {L"\\\\?\\C:\\Apps\\..\\x", L"C:\\Apps\\..\\x"},  // made full afterwards
      {L"\\\\?\\UNC\\srv\\share\\x", L"\\\\srv\\share\\x"},
      {L"\\\\?\\unc\\srv\\share", L"\\\\srv\\share"},
      {L"\\\\.\\C:\\Apps\\LP", L"C:\\Apps\\LP"},
      {L"\\\\.\\UNC\\srv\\share", L"\\\\srv\\share"},
      {L"\\??\\C:\\Apps\\LP", L"C:\\Apps\\LP"},
      {L"//?/C:/Apps/LP", L"C:/Apps/LP"},
      {L"//./UNC/srv/share", L"\\\\srv/share"},
      {L"\\\\?/C:\\Apps", L"C:\\Apps"},
      // Plain already, or no device namespace at all: as they are.
      {L"C:\\Apps\\LP", L"C:\\Apps\\LP"},
      {L"\\\\srv\\share\\x", L"\\\\srv\\share\\x"},
      {L"relative\\x", L"relative\\x"},
      {L"\\Apps", L"\\Apps"},
      {L"", L""},
      {L"\\\\?x\\C:\\Apps", L"\\\\?x\\C:\\Apps"},
      {L"/?\?/C:\\Apps", L"/?\?/C:\\Apps"},  // "\?" keeps it from reading as a trigraph
      // Naming neither a drive path nor a share.
      {L"\\\\?\\C:", nullptr},
      {L"\\\\.\\C:", nullptr},
      {L"\\\\?\\C:Apps", nullptr},
      {L"\\\\?\\Volume{12345678-1234-1234-1234-123456789abc}\\x", nullptr},
      {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\x", nullptr},
      {L"\\\\.\\PhysicalDrive0", nullptr},
      {L"\\\\.\\pipe\\x", nullptr},
      {L"\\\\?\\UNC\\", nullptr},
      {L"\\\\?\\UNC", nullptr},
      {L"\\\\?\\", nullptr},
      {L"\\??\\", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::wstring> plain = Win32::PlainPathForm(c.given);
    if (c.plain) {
      EXPECT_EQ(plain, std::wstring(c.plain)) << Utf8FromUtf16(c.given);
    } else {
      // The message dereferences plain, which is sound because it is only built when the
      // expectation fails, that is, when plain holds a value.
      EXPECT_FALSE(plain.has_value()) << Utf8FromUtf16(c.given) << " -> " << Utf8FromUtf16(*plain);
    }
  }
}

// Real folders: the maker walks up and back down in a loop, so a depth that
// would overflow a stack one frame per level fails like any other folder
// that cannot be made.
TEST(Paths, FolderMakerCreatesMissingParentsAtAnyDepth) {
  // Removed before and after the test, so that folders left by an earlier run cannot make a
  // creation look successful. The error code overload keeps a failed removal from throwing.
  const std::wstring base = L"C:\\FolderMaker";
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
  auto isFolder = [](const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    // The value for a missing path has all bits set, the directory bit included, so it must be
    // ruled out before that bit is tested.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  };

  std::wstring deep = base;
  // 200 levels of 2 characters after the 14 of the base make 414, well past the 260 of MAX_PATH.
  for (int level = 0; level < 200; ++level) deep += L"\\d";
  // The order matters: the second path already exists when its turn comes and must still succeed,
  // and the third finds its parent there and needs only the last folder.
  for (const std::wstring& folder :
       {base + L"\\a\\b\\c\\", base + L"\\a\\b\\c", base + L"\\a\\e", deep}) {
    EXPECT_NO_THROW(Win32::CreateFolderWithParents(folder)) << Utf8FromUtf16(folder);
    EXPECT_TRUE(isFolder(folder)) << Utf8FromUtf16(folder);
  }
  EXPECT_NO_THROW(Win32::CreateFolderWithParents(L"C:\\"));

  // The temporary stream closes at the end of this statement, leaving a plain file in the way,
  // once as the folder itself and once as its parent. The base folder exists by now thanks to the
  // loop above.
  std::ofstream(std::filesystem::path(base + L"\\file")) << "x";
  for (const std::wstring& folder : {base + L"\\file", base + L"\\file\\sub"})
    EXPECT_THROW(Win32::CreateFolderWithParents(folder), IoError) << Utf8FromUtf16(folder);

  // On a thread with a small stack, far below one frame per level.
  struct Deep {
    // The test relies on there being no drive Q: on the machine.
    std::wstring folder = L"Q:";
    std::optional<std::wstring> ioError;
  } deepOnMissingDrive;
  for (int level = 0; level < 10000; ++level) deepOnMissingDrive.folder += L"\\a";
  // An exception that leaves a thread's body ends the whole process, so everything is caught here.
  // An I/O error travels back as text in the struct; any other exception leaves it empty, which
  // the assertion after the wait reports.
  auto body = [](void* parameter) -> DWORD {
    auto* deep = static_cast<Deep*>(parameter);
    try {
      Win32::CreateFolderWithParents(deep->folder);
    } catch (const IoError& error) {
      deep->ioError = error.Message();
    } catch (...) {
    }
    return 0;
  };
  // The flag makes 256 KB the reserved size; without it the number would only set the committed
  // part and the reserve would stay at least the program's default. Spread over 10000 levels that
  // is about 26 bytes each, too little for a call frame.
  Win32::UniqueHandle thread(CreateThread(nullptr, 256 * 1024, body, &deepOnMissingDrive,
                                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  ASSERT_TRUE(thread);
  ASSERT_EQ(WaitForSingleObject(thread.get(), 60000), WAIT_OBJECT_0);
  ASSERT_TRUE(deepOnMissingDrive.ioError.has_value()) << "no I/O error for the missing drive";
  // The error names the drive root, where the walk up ends, and not the deepest folder asked for.
  EXPECT_NE(deepOnMissingDrive.ioError->find(L"(Q:\\)"), std::wstring::npos)
      << Utf8FromUtf16(*deepOnMissingDrive.ioError);
  EXPECT_FALSE(isFolder(L"Q:\\"));
  std::filesystem::remove_all(base, ignored);
}

TEST(Errors, Win32CodesMapToKindsByFacility) {
  using Win32::ErrorKind;
  using Win32::Facility;
  // The same code means different things by facility: ERROR_ACCESS_DENIED is AccessDenied for a
  // file, Windows for a process and MissingLibrary for a library. A new row needs the facility of
  // the call that failed.
  struct Case {
    uint32_t code;
    Facility facility;
    ErrorKind kind;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, Facility::File, ErrorKind::Io},
      {ERROR_PATH_NOT_FOUND, Facility::File, ErrorKind::Io},
      {ERROR_SHARING_VIOLATION, Facility::File, ErrorKind::Io},
      {ERROR_DISK_FULL, Facility::File, ErrorKind::Io},
      {ERROR_FILENAME_EXCED_RANGE, Facility::File, ErrorKind::Io},
      {ERROR_ACCESS_DENIED, Facility::File, ErrorKind::AccessDenied},
      {ERROR_ACCESS_DENIED, Facility::Process, ErrorKind::Windows},
      {ERROR_FILE_NOT_FOUND, Facility::Process, ErrorKind::Windows},
      {ERROR_INVALID_PARAMETER, Facility::Process, ErrorKind::Argument},
      {ERROR_PARTIAL_COPY, Facility::Process, ErrorKind::ProcessState},
      {12002, Facility::Http, ErrorKind::Timeout},       // ERROR_WINHTTP_TIMEOUT
      {12007, Facility::Http, ErrorKind::HttpRequest},   // name not resolved
      {12175, Facility::Http, ErrorKind::HttpRequest},   // secure failure
      {12030, Facility::Http, ErrorKind::HttpRequest},   // connection aborted before the answer
      {12030, Facility::HttpBody, ErrorKind::Io},        // ... and while the body arrives
      {12002, Facility::HttpBody, ErrorKind::Timeout},
      {12005, Facility::Http, ErrorKind::Argument},      // ERROR_WINHTTP_INVALID_URL
      {ERROR_MOD_NOT_FOUND, Facility::Library, ErrorKind::MissingLibrary},
      {ERROR_PROC_NOT_FOUND, Facility::Library, ErrorKind::MissingFunction},
      {ERROR_NOT_ENOUGH_MEMORY, Facility::System, ErrorKind::Windows},
      {ERROR_ACCESS_DENIED, Facility::Library, ErrorKind::MissingLibrary},
      {ERROR_NOT_ENOUGH_MEMORY, Facility::Memory, ErrorKind::OutOfMemory},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Win32::KindOfWin32(c.code, c.facility), c.kind)
        << "code " << c.code << " facility " << static_cast<int>(c.facility);
  }
}

TEST(Errors, FullTextHasKindMessageAndWrappedErrors) {
  EXPECT_EQ(InstallFailed(L"Run setup again.").FullText(), L"InstallFailed: Run setup again.");
  // With no message the colon goes too, leaving the bare kind.
  EXPECT_EQ(IoError(L"", 0).FullText(), L"IOError");
  // The inner error is passed as finished text, not as an object, and is appended after the arrow.
  EXPECT_EQ(InvalidData(L"bad entry", IoError(L"read failed", 5).FullText()).FullText(),
            L"InvalidDataError: bad entry ---> IOError: read failed");
  try {
    Win32::ThrowWin32(ERROR_FILE_NOT_FOUND, Win32::Facility::File, L"C:\\missing.txt");
  } catch (const IoError& error) {
    EXPECT_EQ(error.Code(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_NE(error.Message().find(L"(C:\\missing.txt)"), std::wstring::npos) << error.Message();
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test.
    EXPECT_EQ(error.FullText().rfind(L"IOError: ", 0), 0u);
  }
  // An exception outside the setup's own kinds is shown with its what() text. That text is up to
  // the standard library, so this line holds only for one that says std::bad_alloc.
  EXPECT_EQ(FullTextOf(std::bad_alloc()), L"Exception: std::bad_alloc");
}

}  // namespace
}  // namespace Tesserine::Setup
