#include "setup/runtime/runtime_decisions.h"

#include <windows.h>

#include "setup/core/text.h"

namespace Tesserine::Setup::Runtime {

int32_t DownloadProgress(int32_t fromPercent, int32_t toPercent, int64_t received, int64_t total) {
  // Unsigned arithmetic makes overflow wrap instead of being undefined. With 5 to 48 percent and
  // 50 of 200 bytes, the span is 43, the product 2150, the share 10 and the result 15.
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
    // Tested before multiplying, so the value never overflows. After 922337203685477580 a final 7
    // still fits, while an 8 lowers the limit to 922337203685477579 and is refused.
    if (value > (INT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::wstring SignatureFailureLine(int32_t result) {
  return L"Signature check failed: " + HexCode(static_cast<uint32_t>(result)) + L".";
}

namespace {

// One DER element: its tag and its content.
struct Element {
  uint8_t tag = 0;
  std::string_view content;
};

// Takes the element at the front of `in` off it; false when there is none
// whole (definite lengths only, as DER has them).
bool TakeElement(std::string_view& in, Element& out) {
  if (in.size() < 2) return false;
  auto tag = static_cast<uint8_t>(in[0]);
  if ((tag & 0x1f) == 0x1f) return false;  // multi-byte tags: none in a name
  size_t length = static_cast<uint8_t>(in[1]);
  size_t header = 2;
  if (length & 0x80) {
    size_t count = length & 0x7f;
    if (count == 0 || count > 4 || in.size() < header + count) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<uint8_t>(in[header + i]);
    header += count;
  }
  if (in.size() - header < length) return false;
  out = {tag, in.substr(header, length)};
  in.remove_prefix(header + length);
  return true;
}

// An object identifier's content as dotted decimal ("2.5.4.10").
std::optional<std::string> DottedOid(std::string_view content) {
  if (content.empty() || (static_cast<uint8_t>(content.back()) & 0x80)) return std::nullopt;
  std::string text;
  uint64_t value = 0;
  bool starting = true;  // at the first byte of a number
  for (char c : content) {
    auto byte = static_cast<uint8_t>(c);
    if (starting && byte == 0x80) return std::nullopt;  // padded: not DER
    starting = !(byte & 0x80);
    if (value > (UINT64_MAX >> 7)) return std::nullopt;
    value = (value << 7) | (byte & 0x7f);
    if (byte & 0x80) continue;
    if (text.empty()) {  // the first number holds the first two parts
      uint64_t first = value < 40 ? 0 : (value < 80 ? 1 : 2);
      text = std::to_string(first);
      value -= 40 * first;
    }
    text += '.';
    text += std::to_string(value);
    value = 0;
  }
  return text;
}

// The characters of a string value, by its universal tag; nothing for a
// value that is not text or does not fit its kind.
std::optional<std::wstring> TextOf(uint8_t tag, std::string_view content) {
  std::wstring text;
  switch (tag) {
    case 0x0c:  // UTF8String
      return Utf16FromUtf8(content);
    case 0x12: case 0x13: case 0x14: case 0x15:  // Numeric, Printable, Teletex, Videotex
    case 0x16: case 0x19: case 0x1a: case 0x1b:  // IA5, Graphic, Visible, General
      for (char c : content) text += static_cast<wchar_t>(static_cast<uint8_t>(c));
      return text;
    case 0x1e:  // BMPString: UTF-16, big-endian
      if (content.size() % 2) return std::nullopt;
      for (size_t i = 0; i < content.size(); i += 2)
        text += static_cast<wchar_t>(static_cast<uint8_t>(content[i]) << 8 |
                                     static_cast<uint8_t>(content[i + 1]));
      return text;
    case 0x1c:  // UniversalString: UCS-4, big-endian
      if (content.size() % 4) return std::nullopt;
      for (size_t i = 0; i < content.size(); i += 4) {
        char32_t point = 0;
        for (size_t k = 0; k < 4; ++k) point = point << 8 | static_cast<uint8_t>(content[i + k]);
        if (point > 0x10ffff) return std::nullopt;
        AppendUtf16(text, point);
      }
      return text;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::vector<NameAttribute>> DecodeNameAttributes(std::string_view der) {
  constexpr uint8_t kSequence = 0x30, kSet = 0x31, kOid = 0x06;
  Element name;
  if (!TakeElement(der, name) || name.tag != kSequence || !der.empty()) return std::nullopt;
  std::vector<NameAttribute> attributes;
  std::string_view names = name.content;
  while (!names.empty()) {
    Element relative;  // one relative name: a set of one or more attributes
    if (!TakeElement(names, relative) || relative.tag != kSet) return std::nullopt;
    std::string_view members = relative.content;
    while (!members.empty()) {
      Element pair, oid, value;
      if (!TakeElement(members, pair) || pair.tag != kSequence) return std::nullopt;
      std::string_view inside = pair.content;
      if (!TakeElement(inside, oid) || oid.tag != kOid || !TakeElement(inside, value) ||
          !inside.empty())
        return std::nullopt;
      std::optional<std::string> dotted = DottedOid(oid.content);
      if (!dotted) return std::nullopt;
      if (std::optional<std::wstring> text = TextOf(value.tag, value.content))
        attributes.push_back({std::move(*dotted), std::move(*text)});
    }
  }
  return attributes;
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

// Read as signed, 0x80070005 comes out as -2147024891.
std::wstring ExitCodeText(uint32_t code) { return std::to_wstring(static_cast<int32_t>(code)); }

TreeEntryAction ActionForEntry(uint32_t attributes) {
  bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  // Tested before the folder case, because a junction carries both attribute bits and would
  // otherwise be entered.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return folder ? TreeEntryAction::RemoveFolderLink : TreeEntryAction::RemoveFileLink;
  return folder ? TreeEntryAction::EnterFolder : TreeEntryAction::RemoveFile;
}

}  // namespace Tesserine::Setup::Runtime
