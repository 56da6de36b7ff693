// The system libraries that only runtime provisioning needs: winhttp,
// wintrust and crypt32, and a few native calls of ntdll. Each is loaded from
// the system folder and bound the first time it is used, so a run that never
// downloads or checks a signature never loads them, and the executable
// imports none of them.
#pragma once

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <winhttp.h>
#include <winternl.h>

namespace Tesserine::Setup::Runtime {

struct WinHttpApi {
  decltype(&::WinHttpOpen) Open;
  decltype(&::WinHttpCrackUrl) CrackUrl;
  decltype(&::WinHttpConnect) Connect;
  decltype(&::WinHttpOpenRequest) OpenRequest;
  decltype(&::WinHttpSetOption) SetOption;
  decltype(&::WinHttpSetTimeouts) SetTimeouts;
  decltype(&::WinHttpSetStatusCallback) SetStatusCallback;
  decltype(&::WinHttpSendRequest) SendRequest;
  decltype(&::WinHttpReceiveResponse) ReceiveResponse;
  decltype(&::WinHttpQueryHeaders) QueryHeaders;
  decltype(&::WinHttpQueryDataAvailable) QueryDataAvailable;
  decltype(&::WinHttpReadData) ReadData;
  decltype(&::WinHttpCloseHandle) CloseHandle;
};

struct WinTrustApi {
  decltype(&::WinVerifyTrust) VerifyTrust;
  decltype(&::WTHelperProvDataFromStateData) ProvDataFromStateData;
  decltype(&::WTHelperGetProvSignerFromChain) GetProvSignerFromChain;
};

struct Crypt32Api {
  decltype(&::CertGetNameStringW) GetNameStringW;
  decltype(&::CertFreeCertificateContext) FreeCertificateContext;
  decltype(&::CertDuplicateCertificateContext) DuplicateCertificateContext;
};

// The native calls that make a folder and open it in one step.
struct NtFileApi {
  decltype(&::NtCreateFile) CreateFile;
  decltype(&::RtlDosPathNameToNtPathName_U) DosPathNameToNtPathName;
  decltype(&::RtlFreeUnicodeString) FreeUnicodeString;
  decltype(&::RtlNtStatusToDosError) NtStatusToDosError;
};

// Bound on first use and kept until the process ends. A library or function
// that cannot be bound raises MissingLibrary or MissingFunction; the next
// call tries again.
const WinHttpApi& WinHttp();
const WinTrustApi& WinTrust();
const Crypt32Api& Crypt32();
const NtFileApi& NtFile();

}  // namespace Tesserine::Setup::Runtime
