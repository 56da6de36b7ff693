#include "setup/runtime/runtime_api.h"

#include <string>

#include "setup/win32/handles.h"
#include "setup/win32/win32_error.h"

namespace Tesserine::Setup::Runtime {
namespace {

// Loads a library from the system folder only (never beside the setup or
// from the current folder). The module stays loaded for the process.
HMODULE LoadSystemLibrary(const wchar_t* name) {
  HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) Win32::ThrowLastError(Win32::Facility::Library, name);
  return module;
}

template <typename Function>
void Bind(Function& slot, HMODULE module, const char* name, const wchar_t* library) {
  FARPROC found = GetProcAddress(module, name);
  if (!found) {
    std::wstring context(library);
    context += L"!";
    for (const char* c = name; *c; ++c) context += static_cast<wchar_t>(*c);
    Win32::ThrowLastError(Win32::Facility::Library, context);
  }
  slot = reinterpret_cast<Function>(reinterpret_cast<void*>(found));
}

#define TESSERINE_BIND(api, module, library, member, symbol) \
  Bind(api.member, module, #symbol, library)

WinHttpApi BindWinHttp() {
  const wchar_t* library = L"winhttp.dll";
  HMODULE m = LoadSystemLibrary(library);
  WinHttpApi api{};
  TESSERINE_BIND(api, m, library, Open, WinHttpOpen);
  TESSERINE_BIND(api, m, library, CrackUrl, WinHttpCrackUrl);
  TESSERINE_BIND(api, m, library, Connect, WinHttpConnect);
  TESSERINE_BIND(api, m, library, OpenRequest, WinHttpOpenRequest);
  TESSERINE_BIND(api, m, library, SetOption, WinHttpSetOption);
  TESSERINE_BIND(api, m, library, SetTimeouts, WinHttpSetTimeouts);
  TESSERINE_BIND(api, m, library, SetStatusCallback, WinHttpSetStatusCallback);
  TESSERINE_BIND(api, m, library, SendRequest, WinHttpSendRequest);
  TESSERINE_BIND(api, m, library, ReceiveResponse, WinHttpReceiveResponse);
  TESSERINE_BIND(api, m, library, QueryHeaders, WinHttpQueryHeaders);
  TESSERINE_BIND(api, m, library, ReadData, WinHttpReadData);
  TESSERINE_BIND(api, m, library, CloseHandle, WinHttpCloseHandle);
  return api;
}

WinTrustApi BindWinTrust() {
  const wchar_t* library = L"wintrust.dll";
  HMODULE m = LoadSystemLibrary(library);
  WinTrustApi api{};
  TESSERINE_BIND(api, m, library, VerifyTrust, WinVerifyTrust);
  return api;
}

Crypt32Api BindCrypt32() {
  const wchar_t* library = L"crypt32.dll";
  HMODULE m = LoadSystemLibrary(library);
  Crypt32Api api{};
  TESSERINE_BIND(api, m, library, QueryObject, CryptQueryObject);
  TESSERINE_BIND(api, m, library, MsgGetParam, CryptMsgGetParam);
  TESSERINE_BIND(api, m, library, FindCertificateInStore, CertFindCertificateInStore);
  TESSERINE_BIND(api, m, library, GetNameStringW, CertGetNameStringW);
  TESSERINE_BIND(api, m, library, FreeCertificateContext, CertFreeCertificateContext);
  TESSERINE_BIND(api, m, library, CloseStore, CertCloseStore);
  TESSERINE_BIND(api, m, library, MsgClose, CryptMsgClose);
  return api;
}

#undef TESSERINE_BIND

}  // namespace

// A static whose initialiser throws stays unmade, so a failed binding is
// tried again by the next caller.
const WinHttpApi& WinHttp() {
  static const WinHttpApi api = BindWinHttp();
  return api;
}

const WinTrustApi& WinTrust() {
  static const WinTrustApi api = BindWinTrust();
  return api;
}

const Crypt32Api& Crypt32() {
  static const Crypt32Api api = BindCrypt32();
  return api;
}

}  // namespace Tesserine::Setup::Runtime

// A handle of these kinds exists only after its library was bound, so
// closing never binds anything and never fails.
namespace Tesserine::Setup::Win32 {

void InternetTraits::Close(Type h) noexcept { Runtime::WinHttp().CloseHandle(h); }
void CertStoreTraits::Close(Type h) noexcept { Runtime::Crypt32().CloseStore(h, 0); }
void CryptMsgTraits::Close(Type h) noexcept { Runtime::Crypt32().MsgClose(h); }
void CertContextTraits::Close(Type h) noexcept {
  Runtime::Crypt32().FreeCertificateContext(h);
}

}  // namespace Tesserine::Setup::Win32
