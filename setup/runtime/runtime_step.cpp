// Runtime detection and the runtime step of the install sequence.
#include "setup/runtime/runtime_step.h"

#include <windows.h>

#include "setup/core/errors.h"
#include "setup/core/installer.h"
#include "setup/core/waits.h"
#include "setup/runtime/runtime_decisions.h"
#include "setup/runtime/runtime_files.h"
#include "setup/runtime/runtime_link.h"
#include "setup/win32/paths.h"
#include "setup/win32/process.h"
#include "setup/win32/win32_error.h"

namespace Tesserine::Setup {
namespace {

using Win32::Facility;

constexpr wchar_t kDownloadingStatus[] = L"Downloading Microsoft .NET 10 from Microsoft";
constexpr wchar_t kInstallingStatus[] = L"Installing Microsoft .NET 10";

}  // namespace

bool Installer::HasRuntimeFolder(const std::wstring& folder) {
  DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  // Windows' own DOS wildcard match: "10.*" takes "10" and "10.<anything>",
  // not "100.0.0". Hidden, system and linked folders count.
  std::wstring pattern = Win32::JoinPath(folder, L"10.*");
  WIN32_FIND_DATAW found;
  Win32::UniqueFind find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                          FindExSearchLimitToDirectories, nullptr, 0));
  if (!find) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return false;
    Win32::ThrowWin32(error, Facility::File, folder);  // not read as "missing"
  }
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return true;
  } while (FindNextFileW(find.get(), &found));
  DWORD error = GetLastError();
  if (error != ERROR_NO_MORE_FILES) Win32::ThrowWin32(error, Facility::File, folder);
  return false;
}

bool Installer::IsRuntimeInstalled() {
  std::wstring shared =
      Win32::JoinPath(Win32::JoinPath(Win32::ProgramFilesFolder(), L"dotnet"), L"shared");
  return HasRuntimeFolder(Win32::JoinPath(shared, L"Microsoft.NETCore.App")) &&
         HasRuntimeFolder(Win32::JoinPath(shared, L"Microsoft.WindowsDesktop.App"));
}

void Installer::EnsureRuntime() {
  if (IsRuntimeInstalled()) return;

  // Made fresh and held until the step ends, when it is deleted with what
  // it holds, however the step ends.
  Runtime::DownloadFolder folder(Win32::JoinPath(Win32::TempFolder(), L"TesserineSetup"));
  // Where the held folder really is: a link on the way to the temporary
  // folder cannot send the file, or the start, anywhere else.
  std::wstring file = Win32::JoinPath(folder.FinalPath(), L"windowsdesktop-runtime-10-win-x64.exe");

  Announce(5, kDownloadingStatus);
  Win32::UniqueFile written;
  try {
    written = DownloadKeepingFile(RuntimeDownloadLink, file, 5, 48);
  } catch (const HttpRequestError& error) {
    Log(L"Download failed: " + error.Message());
    throw InstallFailed(Runtime::kDownloadSentence);
  } catch (const IoError& error) {
    Log(L"Download failed: " + error.Message());
    throw InstallFailed(Runtime::kDownloadSentence);
  } catch (const TimeoutError& error) {
    Log(L"Download failed: " + error.Message());
    throw InstallFailed(Runtime::kDownloadSentence);
  }

  // Held with read sharing only, without ever being let go since its last
  // byte, through the check until the installer runs: the file that starts
  // is the file that was checked.
  Win32::UniqueFile hold = Runtime::HoldWrittenFile(std::move(written), file);
  if (!VerifySignedByMicrosoft(file, hold.get())) throw InstallFailed(Runtime::kSignatureSentence);

  Announce(50, kInstallingStatus);
  Runtime::RunRuntimeInstaller(file, hold);
}

namespace Runtime {

std::wstring ExitCodeSentence(uint32_t code) {
  return L"Microsoft .NET 10 couldn't be installed (code " + ExitCodeText(code) +
         L"). Install \".NET 10 Desktop Runtime\" from Microsoft's website, then run setup again.";
}

void RunRuntimeInstaller(const std::wstring& file, Win32::UniqueFile& hold) {
  // Directly, not through the shell; the setup's folder, environment and
  // window; the installer's own /quiet keeps it silent.
  Win32::UniqueHandle process = Win32::StartProgram(file, L"/install /quiet /norestart", 0);
  hold.reset();

  // Releasing the handle on any way out never ends the installer.
  if (!Win32::WaitForExit(process.get(), Bounds().RuntimeInstallerMs))
    throw InstallFailed(kTimeoutSentence);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) Win32::ThrowLastError(Facility::Process, file);
  Installer::Log(L".NET installer exited with " + ExitCodeText(code) + L".");
  if (!IsAcceptedExitCode(static_cast<int32_t>(code)) || !Installer::IsRuntimeInstalled())
    throw InstallFailed(ExitCodeSentence(code));
}

}  // namespace Runtime
}  // namespace Tesserine::Setup
