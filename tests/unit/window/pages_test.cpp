// The four pages as complete TASKDIALOGCONFIG values, and the native blocks
// behind them.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstring>

#include "build_settings.h"
#include "setup/core/program.h"
#include "setup/window/dialog.h"
#include "setup/window/pages.h"

namespace Tesserine::Setup {
namespace {

// The counter lets a test check that the lookup was skipped, not merely that its answer was
// ignored.
int runtimeProbes = 0;
bool runtimePresent = false;
bool ProbeRuntime() {
  ++runtimeProbes;
  return runtimePresent;
}

// Each test starts with a reset state and a runtime that is reported missing, and the real seams
// return afterwards.
class Pages : public ::testing::Test {
 protected:
  void SetUp() override {
    Program::ResetStateForTests();
    saved_ = WindowSeams();
    WindowSeams().IsRuntimeInstalled = &ProbeRuntime;
    runtimeProbes = 0;
    runtimePresent = false;
  }
  void TearDown() override { WindowSeams() = saved_; }
  WindowSeamSet saved_;
};

// Turns a null pointer into visible text, since building a wstring from null is undefined. A
// missing field then fails with a readable comparison.
std::wstring Text(PCWSTR text) { return text ? std::wstring(text) : L"<null>"; }

// What every page shares, whichever builder made it.
void ExpectSharedFields(const TASKDIALOGCONFIG& page, int32_t number) {
  SCOPED_TRACE(number);
  // Building a page also records its number in the program state, so a builder is not a pure
  // function.
  EXPECT_EQ(Program::State().Page, number);
  // The size of the byte-packed structure with 8-byte pointers. The dialog checks cbSize, so a
  // wrong value would make it refuse the page.
  EXPECT_EQ(page.cbSize, 160u);
  EXPECT_EQ(page.hwndParent, nullptr);
  EXPECT_EQ(Text(page.pszWindowTitle), L"Tesserine Setup");
  EXPECT_EQ(page.cRadioButtons, 0u);
  EXPECT_EQ(page.pRadioButtons, nullptr);
  EXPECT_EQ(page.nDefaultRadioButton, 0);
  EXPECT_EQ(page.pszVerificationText, nullptr);
  EXPECT_EQ(page.pszExpandedInformation, nullptr);
  EXPECT_EQ(page.pszExpandedControlText, nullptr);
  EXPECT_EQ(page.pszCollapsedControlText, nullptr);
  EXPECT_EQ(page.pszFooterIcon, nullptr);
  EXPECT_EQ(page.pfCallback, &TaskDialogCallback);
  EXPECT_EQ(page.lpCallbackData, 0);
  EXPECT_EQ(page.cxWidth, 260u);
  // TD_ERROR_ICON is a predefined system icon and needs no module. The other pages load icon 32512
  // from the running program, so they must give its handle.
  if (number == kFailedPage) {
    EXPECT_EQ(page.hInstance, nullptr);
    EXPECT_EQ(page.pszMainIcon, TD_ERROR_ICON);
  } else {
    EXPECT_EQ(page.hInstance, GetModuleHandleW(nullptr));
    EXPECT_EQ(page.pszMainIcon, MAKEINTRESOURCEW(32512));
  }
}

void ExpectOneButton(const TASKDIALOGCONFIG& page, int32_t id, const wchar_t* text) {
  // Both checks are fatal because the lines below read the first record.
  ASSERT_EQ(page.cButtons, 1u);
  ASSERT_NE(page.pButtons, nullptr);
  EXPECT_EQ(page.pButtons[0].nButtonID, id);
  EXPECT_EQ(Text(page.pButtons[0].pszButtonText), text);
  EXPECT_EQ(page.nDefaultButton, id);
}

void ExpectNoButtons(const TASKDIALOGCONFIG& page) {
  EXPECT_EQ(page.cButtons, 0u);
  EXPECT_EQ(page.pButtons, nullptr);
  // With no button of its own, a page leaves the default at 0 and the dialog chooses among its
  // common buttons.
  EXPECT_EQ(page.nDefaultButton, 0);
}

constexpr wchar_t kFirst[] =
    L"Setup puts the Tesserine app on this PC and adds it to the Start menu.";
constexpr wchar_t kRuntime[] =
    L"This PC doesn't have Microsoft .NET 10 yet, which Tesserine runs on. Setup downloads it "
    L"from Microsoft (about 60 MB) and installs it first.";
constexpr wchar_t kDriver[] =
    L"The display driver is not installed here. Tesserine installs it afterwards, and only when "
    L"you ask it to.";

TEST_F(Pages, WelcomeContentByRuntimeCase) {
  struct Case {
    const char* name;
    bool noRuntimeSwitch;
    bool present;
    std::wstring content;
    int probes;
  };
  const std::wstring two = std::wstring(kFirst) + L"\n\n" + kDriver;
  const std::wstring three = std::wstring(kFirst) + L"\n\n" + kRuntime + L"\n\n" + kDriver;
  // The first row also has the runtime missing, so two paragraphs with zero probes show that
  // /NORUNTIME skips the lookup entirely. The other rows look exactly once.
  const Case cases[] = {
      {"/NORUNTIME, runtime missing", true, false, two, 0},
      {"runtime present", false, true, two, 1},
      {"runtime missing", false, false, three, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset before the switches are read, so that /NORUNTIME from the first row doesn't reach the
    // next ones.
    Program::ResetStateForTests();
    runtimeProbes = 0;
    runtimePresent = c.present;
    Program::ReadSwitches(c.noRuntimeSwitch ? std::vector<std::wstring>{L"/NORUNTIME"}
                                            : std::vector<std::wstring>{});
    TASKDIALOGCONFIG page = WelcomePage();
    EXPECT_EQ(Text(page.pszContent), c.content);
    EXPECT_EQ(runtimeProbes, c.probes);
    EXPECT_EQ(Text(page.pszContent).find(L'\r'), std::wstring::npos);
  }
}

TEST_F(Pages, WelcomePage) {
  TASKDIALOGCONFIG page = WelcomePage();
  ExpectSharedFields(page, kWelcomePage);
  // This test program carries no version resource: the fallback shows.
  EXPECT_EQ(Text(page.pszMainInstruction), L"Install Tesserine 1.0.0");
  // The same number means two things here: in dwFlags 0x0008 allows closing by Escape, Alt+F4 and
  // the title bar, while in dwCommonButtons it is the Cancel button.
  EXPECT_EQ(page.dwFlags, 0x0008);
  EXPECT_EQ(page.dwCommonButtons, 0x0008);
  ExpectOneButton(page, 100, L"Install");
  EXPECT_EQ(Text(page.pszFooter), std::wstring(L"By installing you accept the terms at ") +
                                      BuildSettings::kSiteHost + L"/terms");
}

TEST_F(Pages, InstallingPageShowsTheStatusOfThisMoment) {
  TASKDIALOGCONFIG first = InstallingPage();
  ExpectSharedFields(first, kInstallingPage);
  EXPECT_EQ(Text(first.pszMainInstruction), L"Installing Tesserine");
  EXPECT_EQ(Text(first.pszContent), L"Getting ready");
  EXPECT_EQ(first.dwFlags, 0x8A00);
  // The flag's absence leaves closing to the Cancel button, which the callback disables when the
  // page arrives and refuses while the install runs.
  EXPECT_EQ(first.dwFlags & TDF_ALLOW_DIALOG_CANCELLATION, 0);
  EXPECT_EQ(first.dwCommonButtons, 0x0008);
  ExpectNoButtons(first);
  EXPECT_EQ(first.pszFooter, nullptr);

  Program::State().TheInstaller.Status.Set(L"Copying files");
  // The status is read anew on every build, so a page built later shows the later text.
  EXPECT_EQ(Text(InstallingPage().pszContent), L"Copying files");  // no ellipsis
}

TEST_F(Pages, InstalledPageWithAndWithoutOpen) {
  TASKDIALOGCONFIG withOpen = InstalledPage();
  ExpectSharedFields(withOpen, kInstalledPage);
  EXPECT_EQ(Text(withOpen.pszMainInstruction), L"Tesserine is installed");
  EXPECT_EQ(Text(withOpen.pszContent), kInstalledSentence);
  EXPECT_EQ(withOpen.dwFlags, 0x0008);
  // 0x0020 is the common Close button. Its id is IDCLOSE, which the callback answers with S_OK.
  EXPECT_EQ(withOpen.dwCommonButtons, 0x0020);
  ExpectOneButton(withOpen, 101, L"Open Tesserine");
  EXPECT_EQ(withOpen.pszFooter, nullptr);

  Program::ResetStateForTests();
  // Written in lower case here, while other tests pass switches in capitals, so letter case must
  // not matter.
  Program::ReadSwitches({L"/nolaunch"});
  TASKDIALOGCONFIG closeOnly = InstalledPage();
  ExpectSharedFields(closeOnly, kInstalledPage);
  ExpectNoButtons(closeOnly);  // Close, the only button, is the default
  EXPECT_EQ(closeOnly.dwCommonButtons, 0x0020);
}

TEST_F(Pages, FailedPageWithAndWithoutError) {
  Program::State().Error = L"Tesserine needs Windows 11.";
  TASKDIALOGCONFIG page = FailedPage();
  ExpectSharedFields(page, kFailedPage);
  EXPECT_EQ(Text(page.pszMainInstruction), L"Tesserine wasn't installed");
  EXPECT_EQ(Text(page.pszContent), L"Tesserine needs Windows 11.");
  EXPECT_EQ(page.dwFlags, 0x0008);
  EXPECT_EQ(page.dwCommonButtons, 0x0020);
  ExpectNoButtons(page);
  EXPECT_EQ(Text(page.pszFooter), L"Details: " + Installer::LogPath());

  // Without an error the content must still be a valid empty string, not null.
  Program::State().Error.reset();
  TASKDIALOGCONFIG empty = FailedPage();
  ASSERT_NE(empty.pszContent, nullptr);
  EXPECT_EQ(Text(empty.pszContent), L"");
}

TEST(NativeBlocks, TextsAreFixedBlocksOfLengthPlusOne) {
  // No text gives a null pointer, while an empty text gives a real block that holds just the
  // terminator.
  EXPECT_EQ(NativeText(std::nullopt), nullptr);
  for (std::wstring_view text : {std::wstring_view(L""), std::wstring_view(L"Copying files\u2026")}) {
    wchar_t* copy = NativeText(text);
    ASSERT_NE(copy, nullptr);
    // For a fixed block the handle and the address are the same value. A movable block would have
    // to be locked before use.
    EXPECT_EQ(LocalHandle(copy), static_cast<HLOCAL>(copy)) << "fixed block";
    // Each wchar_t takes 2 bytes and the terminator counts. The empty text needs 2 bytes; the
    // other has 14 characters with its ellipsis and needs 30.
    EXPECT_EQ(LocalSize(copy), (text.size() + 1) * 2);
    EXPECT_EQ(std::wstring_view(copy), text);
  }
}

TEST(NativeBlocks, ButtonRecordsAreTwelveBytesEachInOrder) {
  TASKDIALOG_BUTTON* records = ToNativeButtons({{100, L"Install"}, {-7, L"Other"}});
  ASSERT_NE(records, nullptr);
  // A packed record is a 4-byte id followed directly by an 8-byte pointer, so two take 24 bytes.
  // With natural alignment they would take 32 and the dialog would misread them.
  EXPECT_EQ(LocalSize(records), 24u);
  const auto* bytes = reinterpret_cast<const unsigned char*>(records);
  const struct {
    int32_t id;
    const wchar_t* text;
  } expected[] = {{100, L"Install"}, {-7, L"Other"}};
  for (size_t i = 0; i < 2; ++i) {
    int32_t id;
    const wchar_t* text;
    // memcpy is used because the packed fields may lie at unaligned addresses. For record 1 the id
    // starts at byte 12 and the pointer at byte 16.
    std::memcpy(&id, bytes + i * 12, 4);
    std::memcpy(&text, bytes + i * 12 + 4, 8);
    EXPECT_EQ(id, expected[i].id) << "record " << i;
    EXPECT_EQ(std::wstring(text), expected[i].text) << "record " << i;
  }
}

}  // namespace
}  // namespace Tesserine::Setup
