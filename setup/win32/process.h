// Starting, listing, opening, waiting for and ending processes. Thin: each
// call is one Windows operation, raising through ThrowWin32 with the
// Process facility when it fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/win32/handles.h"

namespace Tesserine::Setup::Win32 {

// `program` in double quotes, one blank, then `arguments` (nothing after the
// quotes when `arguments` is empty).
std::wstring CommandLineFor(std::wstring_view program, std::wstring_view arguments);

// Starts `program` directly with CreateProcessW: no separate application
// name, the command line of CommandLineFor, no working folder of its own
// (the setup's current folder is inherited), the setup's environment, no
// inherited handles. Returns the process object; the thread handle is
// released at once.
UniqueHandle StartProgram(std::wstring_view program, std::wstring_view arguments,
                          uint32_t creationFlags);

// Waits up to `milliseconds` for the process to end; true when it has.
bool WaitForExit(HANDLE process, uint32_t milliseconds);

// The exit code as a signed number once the process has ended, nothing while
// it runs. A process that exited with 259 is told apart from a running one
// by its signalled state, not by its code.
std::optional<int32_t> ExitCodeIfEnded(HANDLE process);

struct ProcessEntry {
  uint32_t Id;
  std::wstring ExeName;  // the executable's file name, e.g. "Tesserine.exe"
};

// One snapshot of every process on the system, in the system's order.
std::vector<ProcessEntry> ListProcesses();

// Enables SeDebugPrivilege in the setup's own token the first time it is
// called; later calls do nothing. Failure is ignored: without it only
// processes of other users stay out of reach.
void EnableDebugPrivilegeOnce() noexcept;

// Opens another process by id (enabling SeDebugPrivilege first).
UniqueHandle OpenProcessById(uint32_t id, uint32_t access);

// The full path of the process's main module: the first module
// K32EnumProcessModulesEx lists, named by K32GetModuleFileNameExW, with a
// leading "\\?\" taken off. Nothing when the process reports no module.
std::optional<std::wstring> MainModulePath(uint32_t id);

// "\\?\C:\x" -> "C:\x", "\\?\UNC\srv\x" -> "\\srv\x": PlainPathForm, and a path
// that has no plain form as it is.
std::wstring WithoutLongPathPrefix(std::wstring path);

// TerminateProcess with `exitCode`. A refusal with access denied from a
// process that has already exited counts as done.
void Terminate(HANDLE process, uint32_t exitCode);

}  // namespace Tesserine::Setup::Win32
