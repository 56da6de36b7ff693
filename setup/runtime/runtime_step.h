// The runtime step's parts below EnsureRuntime, apart so tests can drive
// them with a stand-in installer.
#pragma once

#include <string>

#include "setup/win32/handles.h"

namespace Tesserine::Setup::Runtime {

inline constexpr wchar_t kDownloadSentence[] =
    L"Setup couldn't download Microsoft .NET 10, which Tesserine needs. Check your internet "
    L"connection and run setup again.";
inline constexpr wchar_t kSignatureSentence[] =
    L"The .NET download didn't pass its signature check, so setup didn't run it. Run setup "
    L"again; if this keeps happening, install \".NET 10 Desktop Runtime\" from Microsoft's "
    L"website first.";
inline constexpr wchar_t kTimeoutSentence[] =
    L"Installing Microsoft .NET 10 didn't finish. Restart your PC and run setup again.";

// "Microsoft .NET 10 couldn't be installed (code N). ..."
std::wstring ExitCodeSentence(uint32_t code);

// Starts the verified installer with "/install /quiet /norestart", lets go
// of `hold` (the file's read-only hold) once the process exists, waits up to
// Bounds().RuntimeInstallerMs, logs the exit code and judges it. Returns when
// the code is accepted and the runtime is found afterwards; raises
// InstallFailed otherwise. The installer is never terminated.
void RunRuntimeInstaller(const std::wstring& file, Win32::UniqueFile& hold);

}  // namespace Tesserine::Setup::Runtime
