/*
 * Starts, waits for, lists, opens and ends processes. Functions that return a UniqueHandle give
 * the caller ownership, while those that take a HANDLE only borrow it. Windows failures are raised
 * as Process errors, except in EnableDebugPrivilegeOnce, which stays silent; "still running" and
 * "no module" are ordinary answers. Opening a process by ID first tries to enable the debug
 * privilege for this whole process.
 */
#include "setup/win32/process.h"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <mutex>

#include "setup/win32/paths.h"
#include "setup/win32/win32_error.h"

namespace Tesserine::Setup::Win32 {

// The quotes keep a program path with spaces in one piece. `arguments` goes in as it stands, so
// the caller quotes whatever needs it there.
std::wstring CommandLineFor(std::wstring_view program, std::wstring_view arguments) {
  std::wstring line = L"\"";
  line += program;
  line += L"\"";
  if (!arguments.empty()) {
    line += L' ';
    line += arguments;
  }
  return line;
}

UniqueHandle StartProgram(std::wstring_view program, std::wstring_view arguments,
                          uint32_t creationFlags) {
  std::wstring line = CommandLineFor(program, arguments);  // CreateProcessW may write to it
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // With no separate application name, Windows takes the program from the quoted start of the
  // line. FALSE keeps this process's inheritable handles out of the new one.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, creationFlags, nullptr,
                      nullptr, &startup, &info)) {
    ThrowLastError(Facility::Process, program);
  }
  // Owned only so that it is closed on return; closing it does not stop the thread.
  UniqueHandle thread(info.hThread);
  return UniqueHandle(info.hProcess);
}

bool WaitForExit(HANDLE process, uint32_t milliseconds) {
  switch (WaitForSingleObject(process, milliseconds)) {
    case WAIT_OBJECT_0: return true;
    case WAIT_TIMEOUT: return false;
    default: ThrowLastError(Facility::Process);
  }
}

std::optional<int32_t> ExitCodeIfEnded(HANDLE process) {
  // The wait decides, not the exit code: a program may itself exit with 259, the value of
  // STILL_ACTIVE.
  if (!WaitForExit(process, 0)) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) ThrowLastError(Facility::Process);
  return static_cast<int32_t>(code);
}

std::vector<ProcessEntry> ListProcesses() {
  // A failed snapshot is INVALID_HANDLE_VALUE, which is UniqueFile's empty value; UniqueHandle
  // would take it for a real handle.
  UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) ThrowLastError(Facility::Process);
  std::vector<ProcessEntry> list;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  if (!Process32FirstW(snapshot.get(), &entry)) {
    if (GetLastError() == ERROR_NO_MORE_FILES) return list;
    ThrowLastError(Facility::Process);
  }
  do {
    list.push_back({entry.th32ProcessID, entry.szExeFile});
    entry.dwSize = sizeof entry;
  } while (Process32NextW(snapshot.get(), &entry));
  // Process32NextW returns false both at the end and on failure. Only the last-error value tells
  // them apart, so a list cut short is raised, not returned.
  if (GetLastError() != ERROR_NO_MORE_FILES) ThrowLastError(Facility::Process);
  return list;
}

void EnableDebugPrivilegeOnce() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    // Declared before `token`, so it is destroyed after it and restores the caller's last-error
    // value last.
    LastErrorKeeper keep;
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                          token.put()))
      return;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &privileges.Privileges[0].Luid))
      return;
    // The result is ignored: without the privilege, OpenProcessById still tries with the rights it
    // has.
    AdjustTokenPrivileges(token.get(), FALSE, &privileges, sizeof privileges, nullptr, nullptr);
  });
}

UniqueHandle OpenProcessById(uint32_t id, uint32_t access) {
  EnableDebugPrivilegeOnce();
  UniqueHandle process(OpenProcess(access, FALSE, id));
  if (!process) ThrowLastError(Facility::Process, L"process " + std::to_wstring(id));
  return process;
}

std::wstring WithoutLongPathPrefix(std::wstring path) {
  std::optional<std::wstring> plain = PlainPathForm(path);
  return plain ? std::move(*plain) : std::move(path);
}

std::optional<std::wstring> MainModulePath(uint32_t id) {
  UniqueHandle process = OpenProcessById(id, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
  HMODULE first = nullptr;
  DWORD needed = 0;
  // There is room for one handle only, because the first module is the executable itself; a larger
  // `needed` is no error.
  if (!K32EnumProcessModulesEx(process.get(), &first, sizeof first, &needed, LIST_MODULES_ALL))
    ThrowLastError(Facility::Process, L"process " + std::to_wstring(id));
  if (needed == 0 || first == nullptr) return std::nullopt;
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = K32GetModuleFileNameExW(process.get(), first, path.data(),
                                           static_cast<DWORD>(path.size()));
    if (length == 0) ThrowLastError(Facility::Process, L"process " + std::to_wstring(id));
    // A path that does not fit is cut, so a nearly full buffer is doubled: 260, 520 and so on up
    // to 33280, where the size limit ends the loop.
    if (length < path.size() - 1 || path.size() >= 32768) {
      path.resize(length);
      return WithoutLongPathPrefix(std::move(path));
    }
    path.resize(path.size() * 2);
  }
}

void Terminate(HANDLE process, uint32_t exitCode) {
  if (TerminateProcess(process, exitCode)) return;
  DWORD error = GetLastError();
  // Ending a process that has already ended is also answered with "access denied". An exit code
  // other than STILL_ACTIVE proves it is gone, which counts as success.
  if (error == ERROR_ACCESS_DENIED) {
    DWORD code = STILL_ACTIVE;
    if (GetExitCodeProcess(process, &code) && code != STILL_ACTIVE) return;
  }
  ThrowWin32(error, Facility::Process);
}

}  // namespace Tesserine::Setup::Win32
