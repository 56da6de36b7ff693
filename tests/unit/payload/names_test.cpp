// The name rules the setup's guard and the packer share.
#include <gtest/gtest.h>

#include "setup/core/text.h"
#include "setup/payload/names.h"

namespace Tesserine::Setup {
namespace {

// Checks the name rules on plain strings, without touching the disk. Two tests run tables of names
// through SegmentsKeptAsWritten, which judges a whole relative path, and FaultOfName, which judges
// a single name and says what is wrong with it. The two differ on "." and "..": the path check
// lets them pass, the single-name check refuses them.
std::string Narrow(std::wstring_view text) { return Utf8FromUtf16(text); }

TEST(NameRules, EverySegmentMustBeKeptAsWritten) {
  struct Case {
    // Both kinds of slash separate segments, and one bad segment anywhere spoils the path.
    std::wstring_view relative;
    bool kept;
  } cases[] = {
      {L"Tesserine.exe", true},
      {L"engine\\driver\\QuorvaneIdd.inf", true},
      {L"sub/../x.txt", true},           // "." and ".." are the guard's to resolve
      {L".\\x", true},
      {L"...x\\.hidden\\a..b", true},    // dots inside or in front are kept
      {L" lead\\x", true},
      {L"a\\\\b", true},                 // an empty segment is the guard's
      {L"", true},
      {L"...\\x", false},                // three or more dots
      {L"x\\....\\y", false},
      {L"x\\...", false},
      {L"sub\\..\\...\\x", false},
      {L"x.txt.", false},                // a dot or a blank at the end
      {L"x.txt ", false},
      {L"dir.\\x", false},
      {L"dir /x", false},
      {L".. \\x", false},
      {L" ..\\x", false},
      {L". .\\x", false},
      {L"x\\y. . ", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SegmentsKeptAsWritten(c.relative), c.kept) << Narrow(c.relative);
}

TEST(NameRules, FileNameIsTheLastSegment) {
  EXPECT_EQ(FileNameOf(L"engine\\driver/x.inf"), L"x.inf");
  EXPECT_EQ(FileNameOf(L"x.inf"), L"x.inf");
  // A path that ends in a separator has an empty last segment, not the folder's name.
  EXPECT_EQ(FileNameOf(L"engine\\"), L"");
}

TEST(NameRules, NamesWindowsCannotCreateAsWritten) {
  struct Case {
    // A device name is recognised in any case by the part before the first dot, less trailing
    // blanks, so "nul.tar.gz" and "nul .txt" are caught. COM and LPT need exactly one digit,
    // superscripts included, so "COM10" and "LPT" pass. The name with a zero inside has its length
    // of 5 given; cut at the zero it would be "nul" and report DeviceName instead of Character.
    std::wstring_view name;
    NameFault fault;
  } cases[] = {
      {L"Tesserine.exe", NameFault::None},
      {L"console.txt", NameFault::None},
      {L"COM10", NameFault::None},
      {L"LPT", NameFault::None},
      {L"nulx.txt", NameFault::None},
      {L"auxiliary", NameFault::None},
      {L"q?.dat", NameFault::Character},
      {L"a<b", NameFault::Character},
      {L"a>b", NameFault::Character},
      {L"a:b", NameFault::Character},
      {L"a\"b", NameFault::Character},
      {L"a|b", NameFault::Character},
      {L"a*b", NameFault::Character},
      {L"a\\b", NameFault::Character},
      {L"a/b", NameFault::Character},
      {L"tab\there", NameFault::Character},
      {std::wstring_view(L"nul\0x", 5), NameFault::Character},
      {L"trailing-dot.", NameFault::DotOrBlankEnd},
      {L"trailing-blank ", NameFault::DotOrBlankEnd},
      {L"...", NameFault::DotOrBlankEnd},
      {L".", NameFault::DotOrBlankEnd},
      {L"..", NameFault::DotOrBlankEnd},
      {L"aux", NameFault::DeviceName},
      {L"CON", NameFault::DeviceName},
      {L"Prn.log", NameFault::DeviceName},
      {L"NUL.txt", NameFault::DeviceName},
      {L"nul.tar.gz", NameFault::DeviceName},
      {L"nul .txt", NameFault::DeviceName},
      {L"COM1", NameFault::DeviceName},
      {L"com9.txt", NameFault::DeviceName},
      {L"COM0", NameFault::DeviceName},
      {L"LPT1", NameFault::DeviceName},
      {L"lpt9.x", NameFault::DeviceName},
      {L"COM\u00B9", NameFault::DeviceName},
      {L"lpt\u00B3.txt", NameFault::DeviceName},
      {L"CONIN$", NameFault::DeviceName},
      {L"conout$.txt", NameFault::DeviceName},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FaultOfName(c.name), c.fault) << Narrow(c.name);
}

}  // namespace
}  // namespace Tesserine::Setup
