// The four pages of the setup window, each a complete TASKDIALOGCONFIG.
//
// Every text a page hands to the dialog is a native copy that is never
// released, so whatever the dialog points to stays valid for the life of the
// process. A page's TASKDIALOGCONFIG itself belongs to its caller.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace Tesserine::Setup {

enum PageNumber : int32_t {
  kWelcomePage = 0,
  kInstallingPage = 1,
  kInstalledPage = 2,
  kFailedPage = 3,
};

inline constexpr int32_t kInstallButton = 100;  // welcome page
inline constexpr int32_t kOpenButton = 101;     // installed page
inline constexpr WORD kSetupIconId = 32512;

inline constexpr wchar_t kWindowTitle[] = L"Tesserine Setup";
inline constexpr wchar_t kInstalledSentence[] =
    L"Open Tesserine to finish setting up. A short wizard then checks your display and installs "
    L"the display driver.";

// NUL-terminated UTF-16 copy in a LocalAlloc(LMEM_FIXED) block of
// (length + 1) * 2 bytes; nullptr for an absent text. Raises OutOfMemory.
wchar_t* NativeText(std::optional<std::wstring_view> text);

// One LMEM_FIXED block of 12-byte TASKDIALOG_BUTTON records, in order.
TASKDIALOG_BUTTON* ToNativeButtons(const std::vector<std::pair<int32_t, std::wstring_view>>& buttons);

// What every page shares. Sets Page first, so Page names the page built last.
TASKDIALOGCONFIG MakePage(int32_t page, std::wstring_view mainInstruction,
                          std::wstring_view content);

TASKDIALOGCONFIG WelcomePage();
TASKDIALOGCONFIG InstallingPage();
TASKDIALOGCONFIG InstalledPage();
TASKDIALOGCONFIG FailedPage();

// The welcome page's content; `runtimeParagraph` adds the download paragraph.
std::wstring WelcomeContent(bool runtimeParagraph);

}  // namespace Tesserine::Setup
