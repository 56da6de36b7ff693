// CloseRunningApp, StopEngine and the process lookup they share.
#include "setup/payload/stop_running.h"

#include <windows.h>

#include "setup/core/errors.h"
#include "setup/core/installer.h"
#include "setup/core/waits.h"
#include "setup/win32/paths.h"
#include "setup/win32/process.h"
#include "setup/win32/win32_error.h"

namespace Tesserine::Setup {

bool LiesInFolder(std::wstring_view path, std::wstring_view folder) {
  return Win32::StartsWithIgnoreCase(path, Win32::FolderPrefix(folder));
}

std::wstring_view ProcessNameOf(std::wstring_view exeName) {
  constexpr std::wstring_view kExe = L".exe";
  if (exeName.size() >= kExe.size() &&
      Win32::EqualsIgnoreCase(exeName.substr(exeName.size() - kExe.size()), kExe))
    exeName.remove_suffix(kExe.size());
  return exeName;
}

std::wstring EndedProcessLine(uint32_t id) {
  return L"Ended process " + std::to_wstring(id) + L", which did not close by itself.";
}

std::optional<std::wstring> StopCommandFailureLine(const std::exception& error) {
  const auto* coded = dynamic_cast<const CodedError*>(&error);
  if (!coded) return std::nullopt;
  return L"Could not ask the split to stop: " + coded->Message();
}

std::vector<uint32_t> Installer::FindProcesses(std::wstring_view processName) const {
  std::vector<uint32_t> found;
  for (const Win32::ProcessEntry& entry : Win32::ListProcesses()) {
    if (!Win32::EqualsIgnoreCase(ProcessNameOf(entry.ExeName), processName)) continue;
    try {
      std::optional<std::wstring> path = Win32::MainModulePath(entry.Id);
      if (!path) continue;
      // A copy started through a short-name spelling keeps it as its module
      // path: it is judged by its long name as well.
      bool inside = LiesInFolder(*path, TargetDir);
      if (!inside)
        if (std::optional<std::wstring> longPath = Win32::LongPath(*path))
          inside = LiesInFolder(*longPath, TargetDir);
      if (inside) found.push_back(entry.Id);
    } catch (const WindowsError&) {
      // Refused, or its modules cannot be read: not one we can judge.
    } catch (const ProcessStateError&) {
      // It is exiting.
    } catch (const ArgumentError&) {
      // It has gone since the list was taken.
    }
  }
  return found;
}

namespace {

// Waits until no process of `name` runs from the install folder or
// `boundMs` has passed: deadline first, then the lookup, then the pause.
void WaitUntilGone(const Installer& installer, std::wstring_view name, uint32_t boundMs,
                   uint32_t pollMs) {
  Stopwatch watch;
  while (watch.ElapsedMs() < boundMs) {
    if (installer.FindProcesses(name).empty()) return;
    Pause(pollMs);
  }
}

// Signals the app's exit event when some copy has created it; true then.
bool SignalExitEvent() {
  Win32::UniqueHandle event(
      OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE | MAXIMUM_ALLOWED, FALSE, kExitEventName.data()));
  if (!event) {
    DWORD error = GetLastError();
    switch (error) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_NAME:
      case ERROR_INVALID_HANDLE:  // the name belongs to an object of another kind
        return false;            // nobody listens
      default: Win32::ThrowWin32(error, Win32::Facility::Process, kExitEventName);
    }
  }
  if (!SetEvent(event.get())) Win32::ThrowLastError(Win32::Facility::Process, kExitEventName);
  return true;
}

}  // namespace

void Installer::CloseRunningApp() {
  if (SignalExitEvent()) Log(L"Asked the running copy to close.");

  const WaitBounds& bounds = Bounds();
  WaitUntilGone(*this, kAppProcessName, bounds.AppQuitMs, bounds.AppPollMs);

  for (uint32_t id : FindProcesses(kAppProcessName)) {
    try {
      // SYNCHRONIZE as well, for the wait that follows.
      Win32::UniqueHandle process = Win32::OpenProcessById(
          id, PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE);
      Win32::Terminate(process.get(), 0xFFFFFFFF);
      Win32::WaitForExit(process.get(), bounds.TerminatedExitMs);  // outcome not examined
      Log(EndedProcessLine(id));
    } catch (const ArgumentError&) {
      // Gone before it could be opened.
    } catch (const WindowsError&) {
      // Windows refused; it keeps running and the install goes on.
    } catch (const ProcessStateError&) {
    }
  }
}

void Installer::StopEngine() {
  if (FindProcesses(kEngineProcessName).empty()) return;

  Announce(4, L"Turning the split off");

  const WaitBounds& bounds = Bounds();
  try {
    std::wstring stopProgram =
        Win32::JoinPath(Win32::JoinPath(TargetDir, L"engine"), L"quorvane.exe");
    Win32::UniqueHandle command = Win32::StartProgram(stopProgram, L"stop", CREATE_NO_WINDOW);
    Win32::WaitForExit(command.get(), bounds.StopCommandMs);  // left running when it is slow
  } catch (const std::exception& error) {
    std::optional<std::wstring> line = StopCommandFailureLine(error);
    if (!line) throw;
    Log(*line);
  }

  WaitUntilGone(*this, kEngineProcessName, bounds.EngineGoneMs, bounds.EnginePollMs);
  if (!FindProcesses(kEngineProcessName).empty())
    throw InstallFailed(std::wstring(kEngineWontStopSentence));
}

}  // namespace Tesserine::Setup
