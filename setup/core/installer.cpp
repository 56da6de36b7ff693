// The install state, the step sequence and the system check.
#include "setup/core/installer.h"

#include <windows.h>

#include "setup/core/errors.h"
#include "setup/core/system_facts.h"
#include "setup/win32/paths.h"

namespace Tesserine::Setup {

namespace {

// In the same plain form as a /DIR= folder.
std::wstring DefaultTargetDir() {
  std::wstring programFiles = Win32::ProgramFilesFolder();
  return Win32::JoinPath(Win32::PlainPathForm(programFiles).value_or(programFiles), L"Tesserine");
}

}  // namespace

Installer::Installer() : TargetDir(DefaultTargetDir()) {}

void Installer::Announce(int32_t progress, std::wstring status) {
  Progress.store(progress);
  // Copied before the move below, after which `status` can't be relied on for the log line.
  std::wstring logged = status;
  Status.Set(std::move(status));
  Log(logged);
}

void Installer::Run() {
  Log(L"Setup " + SetupVersion() + L" starting. Target: " + TargetDir);
  CheckSystem();

  Announce(3, L"Closing Tesserine");
  CloseRunningApp();
  StopEngine();

  if (InstallRuntime) EnsureRuntime();

  Announce(62, L"Copying files");
  ExtractPayload();

  if (Register) {
    Announce(93, L"Adding Tesserine to Windows");
    RegisterApp();
  }

  Announce(100, L"Done");
  Log(L"Setup finished.");
}

std::wstring Installer::SetupVersion() {
  std::optional<std::array<uint16_t, 4>> version;
  // The executable's own version resource. When it is missing or doesn't parse, `version` stays
  // empty and the result is "1.0.0".
  if (HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16))) {
    if (HGLOBAL loaded = LoadResource(nullptr, found)) {
      version = ParseFileVersion(LockResource(loaded), SizeofResource(nullptr, found));
    }
  }
  return ThreePartVersion(version);
}

std::wstring Installer::AppExePath() const { return Win32::JoinPath(TargetDir, L"Tesserine.exe"); }

namespace {

// IsWow64Process2 is asked first because it names the host's machine even to an emulated process.
// It is looked up at run time, since a fixed import would keep the setup from starting on a
// Windows without it. The fallback maps the processor architecture instead: 9 becomes 0x8664.
uint16_t NativeMachine() {
  using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  auto isWow64Process2 = reinterpret_cast<IsWow64Process2Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process2")));
  USHORT process = 0, native = 0;
  if (isWow64Process2 && isWow64Process2(GetCurrentProcess(), &process, &native)) return native;
  SYSTEM_INFO info;
  GetNativeSystemInfo(&info);
  return MachineFromProcessorArchitecture(info.wProcessorArchitecture);
}

// RtlGetVersion gives the real build, whereas GetVersionEx may report an older Windows to a
// program whose manifest doesn't name the newer one. The 0 returned on failure is below 22000, so
// an unknown build is refused.
uint32_t WindowsBuild() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!rtlGetVersion || rtlGetVersion(&info) != 0) return 0;
  return info.dwBuildNumber;
}

}  // namespace

void Installer::CheckSystem() {
  // The processor goes first, so a PC that fails both tests gets the processor sentence. An
  // unknown architecture arrives as 0 and is refused too.
  if (auto problem = ProcessorProblem(NativeMachine())) throw InstallFailed(std::wstring(*problem));
  if (auto problem = WindowsBuildProblem(WindowsBuild())) throw InstallFailed(std::wstring(*problem));
}

}  // namespace Tesserine::Setup
