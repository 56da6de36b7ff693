// The pure decisions of runtime provisioning, as tables.
#include <windows.h>

#include <gtest/gtest.h>

#include "setup/runtime/runtime_decisions.h"
#include "setup/runtime/runtime_step.h"
#include "setup/win32/win32_error.h"

namespace Tesserine::Setup::Runtime {
namespace {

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
    EXPECT_EQ(IsAcceptedExitCode(static_cast<int32_t>(c.code)), c.accepted);
    EXPECT_EQ(ExitCodeText(c.code), c.text);
  }
  EXPECT_EQ(ExitCodeSentence(0x80070643u),
            L"Microsoft .NET 10 couldn't be installed (code -2147023293). Install \".NET 10 "
            L"Desktop Runtime\" from Microsoft's website, then run setup again.");
}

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
