// Installer::VerifySignedByMicrosoft and the /CHECKRUNTIME self-test.
#include <windows.h>

#include <vector>

#include "setup/core/errors.h"
#include "setup/core/installer.h"
#include "setup/runtime/runtime_api.h"
#include "setup/runtime/runtime_decisions.h"
#include "setup/runtime/runtime_files.h"
#include "setup/runtime/runtime_link.h"
#include "setup/win32/handles.h"
#include "setup/win32/paths.h"
#include "setup/win32/win32_error.h"

namespace Tesserine::Setup {
namespace {

using Win32::Facility;

// WINTRUST_ACTION_GENERIC_VERIFY_V2, 00AAC56B-CD44-11d0-8CC2-00C04FC295EE.
constexpr GUID kGenericVerifyV2 = {0x00aac56b, 0xcd44, 0x11d0,
                                   {0x8c, 0xc2, 0x00, 0xc0, 0x4f, 0xc2, 0x95, 0xee}};

// The whole x64 WINTRUST_DATA, its last field pSignatureSettings included.
// The headers at hand end the structure one pointer early; a provider that
// is told the full size reads and writes that field, so it must be there.
struct FullTrustData {
  WINTRUST_DATA data;
  void* signatureSettings;
};
static_assert(sizeof(WINTRUST_FILE_INFO) == 32, "WINTRUST_FILE_INFO is 32 bytes on x64");
// The offset check also catches headers that already have the last field: WINTRUST_DATA would then
// be 88 bytes, signatureSettings would land at 88 instead of 80, and the build stops.
static_assert(sizeof(FullTrustData) == 88, "WINTRUST_DATA is 88 bytes on x64");
static_assert(offsetof(FullTrustData, signatureSettings) == 80);

// What the trust provider said, and, for a file it trusts, the certificate
// of the first signer of the very signature it verified.
struct TrustVerdict {
  LONG result = 0;
  Win32::UniqueCertContext signer;
};

// `held` is the open file the provider reads instead of opening the path
// itself; the provider keeps its state until the signer's certificate is
// taken from it, and closes it with a second call.
TrustVerdict RunTrustProvider(const std::wstring& path, HANDLE held) {
  const Runtime::WinTrustApi& trust = Runtime::WinTrust();
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path.c_str();
  file.hFile = held;
  file.pgKnownSubject = nullptr;

  FullTrustData full{};
  WINTRUST_DATA& data = full.data;
  data.cbStruct = sizeof full;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwUIContext = WTD_UICONTEXT_EXECUTE;
  full.signatureSettings = nullptr;

  GUID action = kGenericVerifyV2;
  TrustVerdict verdict;
  verdict.result = trust.VerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

  struct StateCloser {
    const Runtime::WinTrustApi& trust;
    GUID& action;
    WINTRUST_DATA& data;
    ~StateCloser() {
      data.dwStateAction = WTD_STATEACTION_CLOSE;
      trust.VerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    }
  } closer{trust, action, data};
  if (verdict.result != 0) return verdict;
  CRYPT_PROVIDER_DATA* provider = trust.ProvDataFromStateData(data.hWVTStateData);
  CRYPT_PROVIDER_SGNR* signer =
      provider ? trust.GetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
  if (!signer || signer->csCertChain == 0 || !signer->pasCertChain ||
      !signer->pasCertChain[0].pCert)
    Win32::ThrowWin32(static_cast<uint32_t>(CRYPT_E_SIGNER_NOT_FOUND), Facility::System, path);
  verdict.signer.reset(Runtime::Crypt32().DuplicateCertificateContext(
      signer->pasCertChain[0].pCert));
  if (!verdict.signer) Win32::ThrowLastError(Facility::System, path);
  return verdict;
}

// The subject, most specific name first, e.g. "CN=..., O=..., C=US".
std::wstring SubjectOf(const Win32::UniqueCertContext& certificate) {
  const Runtime::Crypt32Api& crypt = Runtime::Crypt32();
  DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
  DWORD length = crypt.GetNameStringW(certificate.get(), CERT_NAME_RDN_TYPE, 0, &type, nullptr, 0);
  // At least one element, so that the second call has a real buffer even if the first reported 0.
  std::vector<wchar_t> text(length ? length : 1);
  length = crypt.GetNameStringW(certificate.get(), CERT_NAME_RDN_TYPE, 0, &type, text.data(),
                                static_cast<DWORD>(text.size()));
  // The reported length counts the closing null: "CN=A" comes back as 5 and gives 4 characters.
  // The test for 0 keeps the unsigned subtraction from wrapping round.
  return std::wstring(text.data(), length ? length - 1 : 0);
}

// The subject's attributes, decoded from the certificate's own encoding
// with every character of each value. The system's decoder counts a
// terminating NUL in the length of some string kinds and not of others, so
// its values cannot tell "Microsoft Corporation" from the same text ending
// in a NUL of its own.
std::vector<Runtime::NameAttribute> SubjectAttributesOf(
    const Win32::UniqueCertContext& certificate) {
  const CERT_NAME_BLOB& subject = certificate.get()->pCertInfo->Subject;
  std::optional<std::vector<Runtime::NameAttribute>> attributes = Runtime::DecodeNameAttributes(
      std::string_view(reinterpret_cast<const char*>(subject.pbData), subject.cbData));
  if (!attributes)
    Win32::ThrowWin32(static_cast<uint32_t>(CRYPT_E_ASN1_CORRUPT), Facility::System,
                      L"certificate subject");
  return std::move(*attributes);
}

}  // namespace

bool Installer::VerifySignedByMicrosoft(const std::wstring& path, void* held) noexcept {
  try {
    try {
      TrustVerdict verdict = RunTrustProvider(path, held);
      if (verdict.result != 0) {
        Log(Runtime::SignatureFailureLine(verdict.result));
        return false;
      }
      // The file is not opened again: its signer comes from the check.
      Win32::UniqueCertContext certificate = std::move(verdict.signer);
      std::wstring subject = SubjectOf(certificate);
      Log(L"Signed by: " + subject);
      // The organisation itself, decoded, not a text search in the line
      // above: another attribute can carry any text.
      return Runtime::NamesMicrosoftAsOrganisation(SubjectAttributesOf(certificate));
    } catch (const std::exception& error) {
      Log(L"Signature check failed: " + MessageOf(error));
    } catch (...) {
      Log(L"Signature check failed: ");
    }
  } catch (...) {
    // Even the log line could not be made (out of memory): still a refusal.
  }
  return false;
}

bool Installer::CheckRuntimeDownload() noexcept {
  bool ok = false;
  std::wstring path;
  try {
    try {
      path = Win32::JoinPath(Win32::TempFolder(), L"TesserineSetup-runtime-check.exe");
      // Created new and held from its first byte through the check and the
      // length: what is judged and measured is what was downloaded.
      Win32::UniqueFile hold = Runtime::HoldWrittenFile(
          DownloadKeepingFile(RuntimeDownloadLink, path, 0, 100), path);
      bool signedByMicrosoft = VerifySignedByMicrosoft(path, hold.get());
      LARGE_INTEGER length{};
      if (!GetFileSizeEx(hold.get(), &length)) Win32::ThrowLastError(Facility::File, path);
      Log(L"Runtime download check: " + std::to_wstring(length.QuadPart) +
          L" bytes, signed by Microsoft: " + (signedByMicrosoft ? L"True" : L"False") + L".");
      ok = signedByMicrosoft;
    } catch (const std::exception& error) {
      Log(L"Runtime download check failed: " + FullTextOf(error));
    } catch (...) {
      Log(L"Runtime download check failed: Exception");
    }
  } catch (...) {
    ok = false;
  }
  // The scratch file goes whatever happened; deleting a link at its name
  // removes the link only. Nothing is said when it stays.
  if (!path.empty()) DeleteFileW(path.c_str());
  return ok;
}

}  // namespace Tesserine::Setup
