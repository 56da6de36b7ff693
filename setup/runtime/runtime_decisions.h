// The pure decisions of runtime provisioning: arithmetic, texts and
// judgements that a table test can call without Windows doing anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tesserine::Setup::Runtime {

// Progress after `received` of `total` bytes (total > 0): fromPercent plus
// (toPercent - fromPercent) * received / total, the difference taken in 32
// bits, the product and the quotient (cut towards zero) in 64 bits, the
// quotient narrowed to 32 bits and added in 32 bits. Overflow wraps.
int32_t DownloadProgress(int32_t fromPercent, int32_t toPercent, int64_t received, int64_t total);

// "Downloading Microsoft .NET 10 from Microsoft (R of T MB)", R and T in
// whole mebibytes cut towards zero.
std::wstring DownloadStatus(int64_t received, int64_t total);

// The value of a Content-Length header: decimal digits only, fitting in 63
// bits. Anything else is no length.
std::optional<int64_t> ParseContentLength(std::wstring_view text);

// "Signature check failed: 0x" + the 32-bit pattern as eight upper-case
// hexadecimal digits + ".".
std::wstring SignatureFailureLine(int32_t result);

// One attribute of a decoded distinguished name: its object identifier
// ("2.5.4.10" for the organisation) and its value as text.
struct NameAttribute {
  std::string Oid;
  std::wstring Value;
};

// The attributes of a DER-encoded distinguished name (a certificate's
// subject) in their encoded order, the members of a multi-valued name
// included. A text value is given as every character it encodes, a NUL or a
// blank at its end too, whatever its string kind; a value that is not text
// is left out. Input that is not a well-formed name gives nothing.
std::optional<std::vector<NameAttribute>> DecodeNameAttributes(std::string_view der);

// True when an organisation attribute of the subject is exactly "Microsoft
// Corporation": ordinal and case-sensitive, every organisation attribute
// considered, no other attribute looked at.
bool NamesMicrosoftAsOrganisation(const std::vector<NameAttribute>& subject);

// 0, 1638, 1641 and 3010: the runtime installer's exit codes that count as
// success once the runtime is found afterwards.
bool IsAcceptedExitCode(int32_t code);

// The exit code as Windows returns it, read as signed and written in decimal.
std::wstring ExitCodeText(uint32_t code);

// What deleting a folder tree does with one entry, by its attributes. A link
// (any reparse point, junctions and symbolic links alike) is removed as
// itself and never entered, so nothing it points to is touched.
enum class TreeEntryAction { RemoveFolderLink, RemoveFileLink, EnterFolder, RemoveFile };
TreeEntryAction ActionForEntry(uint32_t attributes);

}  // namespace Tesserine::Setup::Runtime
