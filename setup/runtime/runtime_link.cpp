// RuntimeDownloadLink. Nothing else may live in this file: an executable
// replaces it by defining the constant itself, which only works while this
// object file has nothing else an executable needs.
#include "setup/runtime/runtime_link.h"

#include "build_settings.h"

namespace Tesserine::Setup {

#ifdef TESSERINE_LOOPBACK_RUNTIME_PORT
// The setup as the end-to-end tests build it: the same program, fetching
// from the test server on this machine.
extern const std::wstring RuntimeDownloadLink =
    L"https://localhost:" + std::to_wstring(TESSERINE_LOOPBACK_RUNTIME_PORT) + kRuntimeDownloadPath;
#else
extern const std::wstring RuntimeDownloadLink =
    std::wstring(L"https://") + BuildSettings::kRuntimeHost + kRuntimeDownloadPath;
#endif

}  // namespace Tesserine::Setup
