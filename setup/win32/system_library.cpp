/*
 * Loads a Windows library and looks up one function in it, handing back an untyped address that
 * the caller must cast to the function's exact signature.
 */
#include "setup/win32/system_library.h"

#include <windows.h>

#include <string>

#include "setup/win32/handles.h"
#include "setup/win32/win32_error.h"

namespace Tesserine::Setup::Win32 {

void* BindSystemFunction(const wchar_t* library, const char* function) {
  // On failure ThrowLastError reads the code before this destructor puts the old value back.
  LastErrorKeeper keep;
  HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) ThrowLastError(Facility::Library, library);
  FARPROC address = GetProcAddress(module, function);
  if (!address) {
    std::wstring name(function, function + std::char_traits<char>::length(function));
    ThrowLastError(Facility::Library, std::wstring(library) + L"!" + name);
  }
  return reinterpret_cast<void*>(address);
}

}  // namespace Tesserine::Setup::Win32
