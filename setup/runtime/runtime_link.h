// The one link the runtime installer is fetched from.
#pragma once

#include <string>

namespace Tesserine::Setup {

// "https://" + the runtime host fixed at build time +
// "/dotnet/10.0/windowsdesktop-runtime-win-x64.exe".
//
// Defined in runtime_link.cpp, which setup_lib carries as a member of its
// own: an executable that defines the constant itself (the loopback build
// for the tests, a test program) links its definition instead.
extern const std::wstring RuntimeDownloadLink;

// The link's path on the host.
inline constexpr wchar_t kRuntimeDownloadPath[] = L"/dotnet/10.0/windowsdesktop-runtime-win-x64.exe";

}  // namespace Tesserine::Setup
