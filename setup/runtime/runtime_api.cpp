#include "setup/runtime/runtime_api.h"

#include <string>

#include "setup/win32/handles.h"
#include "setup/win32/system_library.h"

namespace Tesserine::Setup::Runtime {
namespace {

template <typename Function>
void Bind(Function& slot, const wchar_t* library, const char* name) {
  // The cast gives the looked-up address the slot's own type, deduced from the table member, so
  // the compiler cannot notice a name bound to the wrong member.
  slot = reinterpret_cast<Function>(Win32::BindSystemFunction(library, name));
}

// The # operator turns the symbol into text without expanding macros, so it must be spelt exactly
// as the library exports it, W suffix included, as in CertGetNameStringW.
#define TESSERINE_BIND(api, library, member, symbol) Bind(api.member, library, #symbol)

WinHttpApi BindWinHttp() {
  const wchar_t* library = L"winhttp.dll";
  WinHttpApi api{};
  TESSERINE_BIND(api, library, Open, WinHttpOpen);
  TESSERINE_BIND(api, library, CrackUrl, WinHttpCrackUrl);
  TESSERINE_BIND(api, library, Connect, WinHttpConnect);
  TESSERINE_BIND(api, library, OpenRequest, WinHttpOpenRequest);
  TESSERINE_BIND(api, library, SetOption, WinHttpSetOption);
  TESSERINE_BIND(api, library, SetTimeouts, WinHttpSetTimeouts);
  TESSERINE_BIND(api, library, SetStatusCallback, WinHttpSetStatusCallback);
  TESSERINE_BIND(api, library, SendRequest, WinHttpSendRequest);
  TESSERINE_BIND(api, library, ReceiveResponse, WinHttpReceiveResponse);
  TESSERINE_BIND(api, library, QueryHeaders, WinHttpQueryHeaders);
  TESSERINE_BIND(api, library, QueryDataAvailable, WinHttpQueryDataAvailable);
  TESSERINE_BIND(api, library, ReadData, WinHttpReadData);
  TESSERINE_BIND(api, library, CloseHandle, WinHttpCloseHandle);
  return api;
}

WinTrustApi BindWinTrust() {
  const wchar_t* library = L"wintrust.dll";
  WinTrustApi api{};
  TESSERINE_BIND(api, library, VerifyTrust, WinVerifyTrust);
  TESSERINE_BIND(api, library, ProvDataFromStateData, WTHelperProvDataFromStateData);
  TESSERINE_BIND(api, library, GetProvSignerFromChain, WTHelperGetProvSignerFromChain);
  return api;
}

Crypt32Api BindCrypt32() {
  const wchar_t* library = L"crypt32.dll";
  Crypt32Api api{};
  TESSERINE_BIND(api, library, GetNameStringW, CertGetNameStringW);
  TESSERINE_BIND(api, library, FreeCertificateContext, CertFreeCertificateContext);
  TESSERINE_BIND(api, library, DuplicateCertificateContext, CertDuplicateCertificateContext);
  return api;
}

NtFileApi BindNtFile() {
  const wchar_t* library = L"ntdll.dll";
  NtFileApi api{};
  TESSERINE_BIND(api, library, CreateFile, NtCreateFile);
  TESSERINE_BIND(api, library, DosPathNameToNtPathName, RtlDosPathNameToNtPathName_U);
  TESSERINE_BIND(api, library, FreeUnicodeString, RtlFreeUnicodeString);
  TESSERINE_BIND(api, library, NtStatusToDosError, RtlNtStatusToDosError);
  return api;
}

#undef TESSERINE_BIND

}  // namespace

// A static whose initialiser throws stays unmade, so a failed binding is
// tried again by the next caller.
const WinHttpApi& WinHttp() {
  // Initialisation of a local static is thread-safe: callers that arrive during the first binding
  // wait for it and never see a half-filled table.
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

const NtFileApi& NtFile() {
  static const NtFileApi api = BindNtFile();
  return api;
}

}  // namespace Tesserine::Setup::Runtime

// A handle of these kinds exists only after its library was bound, so
// closing never binds anything and never fails.
namespace Tesserine::Setup::Win32 {

void InternetTraits::Close(Type h) noexcept { Runtime::WinHttp().CloseHandle(h); }
void CertContextTraits::Close(Type h) noexcept {
  Runtime::Crypt32().FreeCertificateContext(h);
}

}  // namespace Tesserine::Setup::Win32
