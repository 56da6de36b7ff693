/*
 * Builds the dialog records for the setup window's pages. Each page function has MakePage fill the
 * shared fields, then adds its own flags, buttons and footer. Building has a side effect: MakePage
 * stores the page number in the program state, and the callback uses it to decide what a click or
 * timer tick means. Build a page just before showing it.
 */
#include "setup/window/pages.h"

#include <cstring>
#include <limits>
#include <string>

#include "build_settings.h"
#include "setup/core/program.h"
#include "setup/win32/win32_error.h"
#include "setup/window/dialog.h"

namespace Tesserine::Setup {

// The dialog reads these layouts as Windows publishes them.
static_assert(sizeof(TASKDIALOGCONFIG) == 160);
// A 4-byte id and an 8-byte pointer, packed without padding, so this holds in a 64-bit build.
static_assert(sizeof(TASKDIALOG_BUTTON) == 12);

namespace {

void* NativeBlock(size_t bytes) {
  void* block = LocalAlloc(LMEM_FIXED, bytes);
  if (!block) Win32::ThrowLastError(Win32::Facility::Memory);
  return block;
}

}  // namespace

wchar_t* NativeText(std::optional<std::wstring_view> text) {
  if (!text) return nullptr;
  // Keeps the byte count below from wrapping: with 2-byte characters, a length of 2^63 - 1 would
  // give (2^63) * 2, which is 0 in 64 bits.
  if (text->size() >= std::numeric_limits<size_t>::max() / sizeof(wchar_t))
    Win32::ThrowWin32(ERROR_NOT_ENOUGH_MEMORY, Win32::Facility::Memory);
  // "Install" has 7 characters and takes 16 bytes. A text that is present but empty still gets a
  // 2-byte block holding the terminator, not nullptr.
  auto* copy = static_cast<wchar_t*>(NativeBlock((text->size() + 1) * sizeof(wchar_t)));
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!text->empty()) std::memcpy(copy, text->data(), text->size() * sizeof(wchar_t));
  copy[text->size()] = L'\0';
  return copy;
}

TASKDIALOG_BUTTON* ToNativeButtons(
    const std::vector<std::pair<int32_t, std::wstring_view>>& buttons) {
  // The block starts uninitialised, so the loop has to set both fields of each record.
  auto* records =
      static_cast<TASKDIALOG_BUTTON*>(NativeBlock(buttons.size() * sizeof(TASKDIALOG_BUTTON)));
  for (size_t i = 0; i < buttons.size(); ++i) {
    wchar_t* text = NativeText(buttons[i].second);
    records[i].nButtonID = buttons[i].first;
    records[i].pszButtonText = text;
  }
  return records;
}

TASKDIALOGCONFIG MakePage(int32_t page, std::wstring_view mainInstruction,
                          std::wstring_view content) {
  // Navigate picks the slot it keeps the record in by this number, so building another page in
  // between would put the record in the wrong slot.
  Program::State().Page = page;
  HINSTANCE self = GetModuleHandleW(nullptr);
  wchar_t* title = NativeText(kWindowTitle);
  wchar_t* instruction = NativeText(mainInstruction);
  wchar_t* body = NativeText(content);

  TASKDIALOGCONFIG config;
  // Fields a page doesn't set, such as the footer or custom buttons, must read as null or 0, which
  // the dialog takes as absent.
  std::memset(&config, 0, sizeof config);
  config.cbSize = sizeof config;
  config.hInstance = self;
  config.pszWindowTitle = title;
  config.pszMainIcon = MAKEINTRESOURCEW(kSetupIconId);
  config.pszMainInstruction = instruction;
  config.pszContent = body;
  // Navigating replaces the whole record, so a page without the callback would get no clicks or
  // ticks.
  config.pfCallback = &TaskDialogCallback;
  config.cxWidth = 260;
  return config;
}

std::wstring WelcomeContent(bool runtimeParagraph) {
  std::wstring content = L"Setup puts the Tesserine app on this PC and adds it to the Start menu.";
  if (runtimeParagraph) {
    content +=
        L"\n\nThis PC doesn't have Microsoft .NET 10 yet, which Tesserine runs on. Setup "
        L"downloads it from Microsoft (about 60 MB) and installs it first.";
  }
  content +=
      L"\n\nThe display driver is not installed here. Tesserine installs it afterwards, and only "
      L"when you ask it to.";
  return content;
}

TASKDIALOGCONFIG WelcomePage() {
  ProgramState& state = Program::State();
  // Decided once, here: Main builds this page after every switch is read.
  bool runtimeParagraph = state.TheInstaller.InstallRuntime && !WindowSeams().IsRuntimeInstalled();
  // The joined strings are temporaries that last until this statement ends; MakePage has copied
  // them by then.
  TASKDIALOGCONFIG config =
      MakePage(kWelcomePage, L"Install Tesserine " + Installer::SetupVersion(),
               WelcomeContent(runtimeParagraph));
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_CANCEL_BUTTON;
  config.pButtons = ToNativeButtons({{kInstallButton, L"Install"}});
  config.cButtons = 1;
  // Enter presses Install rather than Cancel.
  config.nDefaultButton = kInstallButton;
  config.pszFooter = NativeText(std::wstring(L"By installing you accept the terms at ") +
                                BuildSettings::kSiteHost + L"/terms");
  return config;
}

TASKDIALOGCONFIG InstallingPage() {
  // Whichever status the worker has published by now, without the "…" that
  // the timer's updates add.
  TASKDIALOGCONFIG config = MakePage(kInstallingPage, L"Installing Tesserine",
                                     Program::State().TheInstaller.Status.Get());
  // The timer flag drives Poll, which moves the progress bar and notices that the worker has
  // ended. Cancellation isn't allowed here, unlike on the other pages.
  config.dwFlags = TDF_SHOW_PROGRESS_BAR | TDF_CALLBACK_TIMER | TDF_CAN_BE_MINIMIZED;
  config.dwCommonButtons = TDCBF_CANCEL_BUTTON;  // disabled when the page arrives
  return config;
}

TASKDIALOGCONFIG InstalledPage() {
  TASKDIALOGCONFIG config = MakePage(kInstalledPage, L"Tesserine is installed", kInstalledSentence);
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_CLOSE_BUTTON;
  // Without the open button, pButtons stays null and Close is the sole button.
  if (Program::State().ShowOpenButton) {
    config.pButtons = ToNativeButtons({{kOpenButton, L"Open Tesserine"}});
    config.cButtons = 1;
    config.nDefaultButton = kOpenButton;
  }
  return config;
}

TASKDIALOGCONFIG FailedPage() {
  // Built only once the worker has ended, so Error is settled.
  const std::optional<std::wstring>& error = Program::State().Error;
  // With no stored error the empty view gives an empty body.
  TASKDIALOGCONFIG config = MakePage(kFailedPage, L"Tesserine wasn't installed",
                                     error ? std::wstring_view(*error) : std::wstring_view());
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_CLOSE_BUTTON;
  // Replaces the setup icon from MakePage; the module handle below has to change with it.
  config.pszMainIcon = TD_ERROR_ICON;
  config.hInstance = nullptr;  // the system's error icon
  config.pszFooter = NativeText(L"Details: " + Installer::LogPath());
  return config;
}

}  // namespace Tesserine::Setup
