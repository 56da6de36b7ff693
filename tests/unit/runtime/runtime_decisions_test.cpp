// The pure decisions of runtime provisioning, as tables.
#include <windows.h>

#include <gtest/gtest.h>

#include "setup/runtime/runtime_decisions.h"
#include "setup/runtime/runtime_step.h"
#include "setup/win32/win32_error.h"

namespace Tesserine::Setup::Runtime {
namespace {

// The share of the stretch is cut to a whole number before from is added: 43 * 1500000 / 60000000
// is 1.075, so 5 becomes 6. In the falling row -21.5 becomes -21, giving 27, where rounding down
// would give 26. Sizes count whole units of 1048576 bytes, so 60000000 shows as 57 and 1048575
// still as 0.
TEST(DownloadProgress, MapsReceivedBytesOntoTheCallersStretch) {
  struct Case {
    int32_t from, to;
    int64_t received, total;
    int32_t progress;
    const wchar_t* sizes;
  } cases[] = {
      {5, 48, 1500000, 60000000, 6, L"(1 of 57 MB)"},
      {5, 48, 60000000, 60000000, 48, L"(57 of 57 MB)"},
      {0, 100, 2, 3, 66, L"(0 of 0 MB)"},
      {0, 100, 65536, 1048575, 6, L"(0 of 0 MB)"},
      {5, 48, 0x7fffffffLL * 4, 0x7fffffffLL * 8, 26, L"(8191 of 16383 MB)"},  // past 32 bits
      {48, 5, 1, 2, 27, L"(0 of 0 MB)"},  // a falling stretch truncates towards zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << ".." << c.to << " " << c.received << " of "
                                    << c.total);
    EXPECT_EQ(DownloadProgress(c.from, c.to, c.received, c.total), c.progress);
    EXPECT_EQ(DownloadStatus(c.received, c.total),
              std::wstring(L"Downloading Microsoft .NET 10 from Microsoft ") + c.sizes);
  }
}

// The whole text must be digits, so a sign, a trailing space or a hex prefix gives no length.
// INT64_MAX is the largest accepted value; one more yields nullopt and does not wrap. Zero is a
// real length, distinct from nullopt.
TEST(DownloadProgress, ContentLengthIsDigitsOnly) {
  struct Case {
    const wchar_t* text;
    std::optional<int64_t> length;
  } cases[] = {
      {L"0", 0},
      {L"60000000", 60000000},
      {L"9223372036854775807", INT64_MAX},
      {L"9223372036854775808", std::nullopt},
      {L"", std::nullopt},
      {L"-1", std::nullopt},
      {L"12 ", std::nullopt},
      {L"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseContentLength(c.text), c.length) << "input \"" << testing::PrintToString(std::wstring(c.text)) << "\"";
  }
}

TEST(Signature, FailureLineIsTheEightDigitPattern) {
  struct Case {
    // Signed, but printed as its 32-bit pattern in upper case and padded with zeros: -1 gives
    // FFFFFFFF and 0xabcd gives 0000ABCD. Codes with the top bit set need the cast, since braces
    // refuse a narrowing conversion.
    int32_t result;
    const wchar_t* line;
  } cases[] = {
      {static_cast<int32_t>(0x800B0100), L"Signature check failed: 0x800B0100."},
      {static_cast<int32_t>(0x80096010), L"Signature check failed: 0x80096010."},
      {-1, L"Signature check failed: 0xFFFFFFFF."},
      {1, L"Signature check failed: 0x00000001."},
      {0x0000abcd, L"Signature check failed: 0x0000ABCD."},
  };
  for (const Case& c : cases) EXPECT_EQ(SignatureFailureLine(c.result), c.line) << c.result;
}

TEST(Signature, MicrosoftMustBeAnOrganisationAttributeExactly) {
  const std::string cn = "2.5.4.3", ou = "2.5.4.11", o = "2.5.4.10", l = "2.5.4.7", c = "2.5.4.6";
  struct Case {
    std::vector<NameAttribute> subject;
    bool microsoft;
  } cases[] = {
      {{{cn, L"Microsoft Corporation"}, {o, L"Microsoft Corporation"}, {l, L"Redmond"},
        {c, L"US"}},
       true},
      {{{o, L"Microsoft Corporation"}}, true},
      {{{o, L"Evil Corp"}, {o, L"Microsoft Corporation"}}, true},  // every O counts
      {{{cn, L"x"}, {o, L"Microsoft Corporation Ltd"}, {c, L"US"}}, false},
      {{{o, L"Microsoft Corporation Fake Ltd"}}, false},
      {{{o, L"Microsoft Corporation "}}, false},
      {{{o, L" Microsoft Corporation"}}, false},
      {{{cn, L"Microsoft Corporation"}, {o, L"microsoft corporation"}, {c, L"US"}}, false},
      {{{cn, L"Microsoft Corporation"}, {o, L"Northwind Test Publisher"}}, false},
      {{{cn, L"Evil Corp"}, {ou, L"xO=Microsoft Corporation"}, {o, L"Evil Corp"}}, false},
      {{{cn, L"O=Microsoft Corporation"}, {o, L"Evil Corp"}}, false},
      {{{ou, L"Microsoft Corporation"}}, false},
      {{{cn, L"Microsoft Corporation"}}, false},
      {{}, false},
  };
  for (const Case& k : cases) {
    std::string shown;
    for (const NameAttribute& a : k.subject)
      shown += a.Oid + "=" + testing::PrintToString(a.Value) + " ";
    EXPECT_EQ(NamesMicrosoftAsOrganisation(k.subject), k.microsoft) << shown;
  }
}

// DER pieces for the decoder's table: an element of one tag, a name, one
// relative name of several attributes, one attribute.
std::string Der(uint8_t tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  if (content.size() < 0x80) {
    out += static_cast<char>(content.size());
  } else {
    out += static_cast<char>(0x82);
    out += static_cast<char>(content.size() >> 8);
    out += static_cast<char>(content.size() & 0xff);
  }
  return out + content;
}
std::string Attribute(const std::string& oid, uint8_t tag, const std::string& value) {
  return Der(0x30, Der(0x06, oid) + Der(tag, value));
}
std::string Relative(const std::string& attributes) { return Der(0x31, attributes); }
std::string Name(const std::string& relatives) { return Der(0x30, relatives); }
std::string Bmp(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string(1, '\0') + c;
  return out;
}

TEST(Signature, SubjectIsDecodedWithEveryCharacterOfEachValue) {
  const std::string o("\x55\x04\x0a"), ou("\x55\x04\x0b"), cn("\x55\x04\x03");
  const std::string ms = "Microsoft Corporation", nul(1, '\0');
  const uint8_t utf8 = 0x0c, printable = 0x13, teletex = 0x14, ia5 = 0x16, bmp = 0x1e,
                universal = 0x1c;
  std::string ucs4;
  for (char c : ms) ucs4 += std::string(3, '\0') + c;
  struct Case {
    const char* what;
    std::string der;
    bool decoded;
    bool microsoft;
  } cases[] = {
      {"UTF8String", Name(Relative(Attribute(o, utf8, ms))), true, true},
      {"PrintableString", Name(Relative(Attribute(o, printable, ms))), true, true},
      {"TeletexString", Name(Relative(Attribute(o, teletex, ms))), true, true},
      {"IA5String", Name(Relative(Attribute(o, ia5, ms))), true, true},
      {"BMPString", Name(Relative(Attribute(o, bmp, Bmp(ms)))), true, true},
      {"UniversalString", Name(Relative(Attribute(o, universal, ucs4))), true, true},
      {"BMPString ending in NUL", Name(Relative(Attribute(o, bmp, Bmp(ms + nul)))), true, false},
      {"UTF8String ending in NUL", Name(Relative(Attribute(o, utf8, ms + nul))), true, false},
      {"PrintableString ending in NUL", Name(Relative(Attribute(o, printable, ms + nul))), true,
       false},
      {"NUL inside", Name(Relative(Attribute(o, utf8, ms + nul + "Fake"))), true, false},
      {"blank at the end", Name(Relative(Attribute(o, bmp, Bmp(ms + " ")))), true, false},
      {"odd-length BMPString", Name(Relative(Attribute(o, bmp, Bmp(ms) + nul))), true, false},
      {"other O, then Microsoft",
       Name(Relative(Attribute(o, utf8, "Evil Corp")) + Relative(Attribute(o, utf8, ms))), true,
       true},
      {"multi-valued CN + O",
       Name(Relative(Attribute(cn, utf8, "x") + Attribute(o, printable, ms))), true, true},
      {"multi-valued O + OU marker",
       Name(Relative(Attribute(o, utf8, "Evil Corp") + Attribute(ou, utf8, ms))), true, false},
      {"organisation as an octet string", Name(Relative(Attribute(o, 0x04, ms))), true, false},
      {"long length form", Name(Relative(Attribute(cn, utf8, std::string(300, 'x')) +
                                         Attribute(o, utf8, ms))),
       true, true},
      {"truncated", Name(Relative(Attribute(o, utf8, ms))).substr(0, 20), false, false},
      {"bytes after the name", Name(Relative(Attribute(o, utf8, ms))) + nul, false, false},
      {"indefinite length", "\x30\x80" + Relative(Attribute(o, utf8, ms)) + nul + nul, false,
       false},
      {"attribute with a third part",
       Name(Relative(Der(0x30, Der(0x06, o) + Der(utf8, ms) + Der(utf8, ms)))), false, false},
      {"not a set", Name(Der(0x30, Attribute(o, utf8, ms))), false, false},
      {"organisation's identifier padded",
       Name(Relative(Attribute(std::string("\x55\x04\x80\x0a", 4), utf8, ms))), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::vector<NameAttribute>> attributes = DecodeNameAttributes(c.der);
    ASSERT_EQ(attributes.has_value(), c.decoded);
    if (attributes) {
      EXPECT_EQ(NamesMicrosoftAsOrganisation(*attributes), c.microsoft);
    }
  }
  std::optional<std::vector<NameAttribute>> decoded = DecodeNameAttributes(Name(
      Relative(Attribute("\x55\x04\x06", printable, "US")) +
      Relative(Attribute(o, bmp, Bmp(ms + nul)) + Attribute(cn, utf8, "Grüße"))));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 3u);
  EXPECT_EQ((*decoded)[0].Oid, "2.5.4.6");
  EXPECT_EQ((*decoded)[1].Oid, "2.5.4.10");
  EXPECT_EQ((*decoded)[1].Value, std::wstring(L"Microsoft Corporation") + L'\0');
  EXPECT_EQ((*decoded)[2].Value, L"Grüße");
}

// Acceptance goes by a short list of codes, not by sign or size: 1638 passes while 1 and 1603 do
// not. The text reads the same 32 bits as signed, so 0x80070643 becomes 2147944003 - 4294967296 =
// -2147023293.
TEST(RuntimeInstaller, ExitCodesAreJudgedAndWrittenSigned) {
  struct Case {
    uint32_t code;
    bool accepted;
    const wchar_t* text;
  } cases[] = {
      {0, true, L"0"},          {1638, true, L"1638"},       {1641, true, L"1641"},
      {3010, true, L"3010"},    {1603, false, L"1603"},      {1, false, L"1"},
      {0x80070643u, false, L"-2147023293"},                  {0xFFFFFFFFu, false, L"-1"},
      {0x7FFFFFFFu, false, L"2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The two functions take the code with different signedness; the cast keeps the bits, so both
    // judge the same value.
    EXPECT_EQ(IsAcceptedExitCode(static_cast<int32_t>(c.code)), c.accepted);
    EXPECT_EQ(ExitCodeText(c.code), c.text);
  }
  // The sentence carries the code in the same signed form as ExitCodeText.
  EXPECT_EQ(ExitCodeSentence(0x80070643u),
            L"Microsoft .NET 10 couldn't be installed (code -2147023293). Install \".NET 10 "
            L"Desktop Runtime\" from Microsoft's website, then run setup again.");
}

// The reparse bit decides first. A folder link also has the directory bit, and testing that first
// would send the deletion into the link's target. The directory bit then picks the folder or file
// variant, while hidden, system, read-only and archive bits change nothing.
TEST(DeleteTree, LinksAreRemovedAsLinksAndNeverEntered) {
  struct Case {
    uint32_t attributes;
    TreeEntryAction action;
  } cases[] = {
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, TreeEntryAction::RemoveFolderLink},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_HIDDEN,
       TreeEntryAction::RemoveFolderLink},
      {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, TreeEntryAction::RemoveFileLink},
      {FILE_ATTRIBUTE_DIRECTORY, TreeEntryAction::EnterFolder},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN,
       TreeEntryAction::EnterFolder},
      {FILE_ATTRIBUTE_NORMAL, TreeEntryAction::RemoveFile},
      {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, TreeEntryAction::RemoveFile},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ActionForEntry(c.attributes), c.action) << "attributes 0x" << std::hex << c.attributes;
  }
}

}  // namespace
}  // namespace Tesserine::Setup::Runtime
