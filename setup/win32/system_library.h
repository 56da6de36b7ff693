// Binding a function of a Windows library at first use. The library is
// loaded from the system folder only, never from beside the setup or from
// the current folder, and stays loaded for the rest of the process.
#pragma once

namespace Tesserine::Setup::Win32 {

// The address of `function` in `library`. Keeps the thread's last-error
// value. Raises MissingLibrary or MissingFunction.
void* BindSystemFunction(const wchar_t* library, const char* function);

}  // namespace Tesserine::Setup::Win32
