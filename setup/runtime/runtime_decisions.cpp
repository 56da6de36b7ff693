#include "setup/runtime/runtime_decisions.h"

#include <windows.h>

#include "setup/core/text.h"

namespace Tesserine::Setup::Runtime {

int32_t DownloadProgress(int32_t fromPercent, int32_t toPercent, int64_t received, int64_t total) {
  auto span = static_cast<int32_t>(static_cast<uint32_t>(toPercent) -
                                   static_cast<uint32_t>(fromPercent));
  auto product = static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(span)) *
                                      static_cast<uint64_t>(received));
  auto share = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(product / total)));
  return static_cast<int32_t>(static_cast<uint32_t>(fromPercent) + static_cast<uint32_t>(share));
}

std::wstring DownloadStatus(int64_t received, int64_t total) {
  constexpr int64_t kMebibyte = 1048576;
  return L"Downloading Microsoft .NET 10 from Microsoft (" + std::to_wstring(received / kMebibyte) +
         L" of " + std::to_wstring(total / kMebibyte) + L" MB)";
}

std::optional<int64_t> ParseContentLength(std::wstring_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    int digit = c - L'0';
    if (value > (INT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::wstring SignatureFailureLine(int32_t result) {
  return L"Signature check failed: " + HexCode(static_cast<uint32_t>(result)) + L".";
}

bool NamesMicrosoftAsOrganisation(const std::vector<NameAttribute>& subject) {
  constexpr char kOrganisation[] = "2.5.4.10";  // szOID_ORGANIZATION_NAME
  for (const NameAttribute& attribute : subject) {
    if (attribute.Oid == kOrganisation && attribute.Value == L"Microsoft Corporation") return true;
  }
  return false;
}

bool IsAcceptedExitCode(int32_t code) {
  return code == 0 || code == 1638 || code == 1641 || code == 3010;
}

std::wstring ExitCodeText(uint32_t code) { return std::to_wstring(static_cast<int32_t>(code)); }

TreeEntryAction ActionForEntry(uint32_t attributes) {
  bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return folder ? TreeEntryAction::RemoveFolderLink : TreeEntryAction::RemoveFileLink;
  return folder ? TreeEntryAction::EnterFolder : TreeEntryAction::RemoveFile;
}

}  // namespace Tesserine::Setup::Runtime
