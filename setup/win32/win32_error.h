// The one place where a Windows error code becomes an error kind.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace Tesserine::Setup::Win32 {

// What kind of call failed; the same code can mean different kinds: a
// missing file is an I/O error for a file call but a Windows error when a
// program cannot be started.
enum class Facility {
  File,     // files, folders, streams, resources
  Process,  // starting, opening, waiting for and ending processes; events
  Http,     // WinHTTP, from the start of a request up to the final response's headers
  HttpBody, // WinHTTP, while the response body arrives
  Library,  // loading a system library or binding one of its functions
  Memory,   // allocating native memory
  System,   // everything else
};

enum class ErrorKind {
  Io,
  AccessDenied,
  Windows,
  ProcessState,
  Argument,
  Timeout,
  HttpRequest,
  MissingLibrary,
  MissingFunction,
  OutOfMemory,
};

// Pure decision, table-tested.
ErrorKind KindOfWin32(uint32_t code, Facility facility);

// The system's text for the code, without trailing line breaks or blanks;
// "Windows error N" when the system has none.
std::wstring SystemMessage(uint32_t code);

// Raises the kind that `code` maps to. The message is the system's
// description of the code, followed by `context` in parentheses when given
// (a path, a program).
[[noreturn]] void ThrowWin32(uint32_t code, Facility facility, std::wstring_view context = {});

// Same, with GetLastError() read first.
[[noreturn]] void ThrowLastError(Facility facility, std::wstring_view context = {});

}  // namespace Tesserine::Setup::Win32
