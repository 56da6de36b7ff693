// RegisterApp and LaunchApp: the two operations that start the installed app.
#include "setup/payload/registration.h"

#include <windows.h>

#include "setup/core/errors.h"
#include "setup/core/installer.h"
#include "setup/core/waits.h"
#include "setup/win32/paths.h"
#include "setup/win32/process.h"

namespace Tesserine::Setup {

std::wstring RegisteringFailedLine(std::optional<int32_t> exitCode) {
  std::wstring line = L"Registering failed";
  if (exitCode) line += L" with code " + std::to_wstring(*exitCode);
  return line + L".";
}

void Installer::RegisterApp() {
  // An error in starting the app travels on: it is not a failed registration.
  Win32::UniqueHandle process =
      Win32::StartProgram(AppExePath(), L"--register", CREATE_NO_WINDOW);
  bool ended = Win32::WaitForExit(process.get(), Bounds().RegisterMs);
  // Tested after the wait, so a run that ends just after the bound is
  // reported with its code. A run still going is left running.
  std::optional<int32_t> code = Win32::ExitCodeIfEnded(process.get());
  if (ended && code == 0) return;
  Log(RegisteringFailedLine(code));
  throw InstallFailed(std::wstring(kRegisterFailedSentence));
}

void Installer::LaunchApp() noexcept {
  try {
    std::wstring explorer = Win32::JoinPath(Win32::WindowsFolder(), L"explorer.exe");
    // Released at once: neither explorer.exe nor the app is waited for.
    Win32::StartProgram(explorer, L"\"" + AppExePath() + L"\"", 0);
  } catch (const std::exception& error) {
    Log(L"Could not start the app: " + MessageOf(error));
  } catch (...) {
    Log(L"Could not start the app.");
  }
}

}  // namespace Tesserine::Setup
