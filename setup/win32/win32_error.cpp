#include "setup/win32/win32_error.h"

#include <winhttp.h>

#include "setup/core/errors.h"
#include "setup/win32/handles.h"

namespace Tesserine::Setup::Win32 {

ErrorKind KindOfWin32(uint32_t code, Facility facility) {
  // Loading, binding and allocating have their own kinds, whatever the code.
  if (facility == Facility::Memory) return ErrorKind::OutOfMemory;
  if (facility == Facility::Library)
    return code == ERROR_PROC_NOT_FOUND ? ErrorKind::MissingFunction : ErrorKind::MissingLibrary;
  if (code == ERROR_ACCESS_DENIED || code == ERROR_PRIVILEGE_NOT_HELD ||
      code == ERROR_NETWORK_ACCESS_DENIED) {
    // A process that is refused is a failing Windows call, not a file right.
    return facility == Facility::Process ? ErrorKind::Windows : ErrorKind::AccessDenied;
  }
  switch (facility) {
    case Facility::File:
      // Every other failure of a file or stream call is an I/O error: a
      // missing file or folder, a sharing or lock violation, a full disk, a
      // path that is too long, a name that is not valid, ...
      return ErrorKind::Io;
    case Facility::Process:
      if (code == ERROR_INVALID_PARAMETER) return ErrorKind::Argument;  // no such process id
      if (code == ERROR_PARTIAL_COPY || code == ERROR_INVALID_HANDLE ||
          code == ERROR_NOACCESS)
        return ErrorKind::ProcessState;  // the process is gone or going
      if (code == WAIT_TIMEOUT || code == ERROR_TIMEOUT) return ErrorKind::Timeout;
      return ErrorKind::Windows;
    case Facility::Http:
      // The request could not be sent or answered: name resolution,
      // connection, TLS, proxy, a broken answer. Only the bound is apart.
      if (code == ERROR_WINHTTP_TIMEOUT) return ErrorKind::Timeout;
      if (code == ERROR_WINHTTP_INVALID_URL || code == ERROR_WINHTTP_UNRECOGNIZED_SCHEME)
        return ErrorKind::Argument;  // the link itself is not usable
      return ErrorKind::HttpRequest;
    case Facility::HttpBody:
      // The transfer broke while the body arrived: a stream failure.
      if (code == ERROR_WINHTTP_TIMEOUT) return ErrorKind::Timeout;
      return ErrorKind::Io;
    case Facility::Library:
    case Facility::Memory:
    case Facility::System:
      break;
  }
  if (code == WAIT_TIMEOUT || code == ERROR_TIMEOUT) return ErrorKind::Timeout;
  return ErrorKind::Windows;
}

std::wstring SystemMessage(uint32_t code) {
  LastErrorKeeper keep;
  wchar_t* buffer = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS;
  LPCVOID source = nullptr;
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    // WinHTTP keeps its texts in its own module.
    HMODULE winhttp = GetModuleHandleW(L"winhttp.dll");
    if (winhttp) {
      flags |= FORMAT_MESSAGE_FROM_HMODULE;
      source = winhttp;
    }
  }
  DWORD length = FormatMessageW(flags, source, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                                nullptr);
  std::wstring text;
  if (length && buffer) text.assign(buffer, length);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.pop_back();
  if (text.empty()) text = L"Windows error " + std::to_wstring(code);
  return text;
}

void ThrowWin32(uint32_t code, Facility facility, std::wstring_view context) {
  std::wstring message = SystemMessage(code);
  if (!context.empty()) {
    message += L" (";
    message += context;
    message += L")";
  }
  switch (KindOfWin32(code, facility)) {
    case ErrorKind::Io: throw IoError(message, code);
    case ErrorKind::AccessDenied: throw AccessDenied(message, code);
    case ErrorKind::ProcessState: throw ProcessStateError(message, code);
    case ErrorKind::Argument: throw ArgumentError(message, code);
    case ErrorKind::Timeout: throw TimeoutError(message, code);
    case ErrorKind::HttpRequest: throw HttpRequestError(message, code);
    case ErrorKind::MissingLibrary: throw MissingLibrary(message, code);
    case ErrorKind::MissingFunction: throw MissingFunction(message, code);
    case ErrorKind::OutOfMemory: throw OutOfMemory(message, code);
    case ErrorKind::Windows: break;
  }
  throw WindowsError(message, code);
}

void ThrowLastError(Facility facility, std::wstring_view context) {
  ThrowWin32(GetLastError(), facility, context);
}

}  // namespace Tesserine::Setup::Win32
