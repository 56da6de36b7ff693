/*
 * Turns the install manifest's bytes into lines and back. Decoding picks an encoding from the
 * leading mark, converts the whole input to UTF-16 and only then cuts it at line ends, so the
 * cutting never deals with byte order. Damaged input doesn't stop it: the decoders put U+FFFD
 * where they can't read a character. Encoding knows just one form, UTF-8 with CR LF.
 */
#include "setup/payload/manifest.h"

#include <cstdint>

#include "setup/core/text.h"

namespace Tesserine::Setup {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

uint8_t At(std::string_view b, size_t i) { return static_cast<uint8_t>(b[i]); }

bool StartsWith(std::string_view bytes, std::initializer_list<uint8_t> mark) {
  if (bytes.size() < mark.size()) return false;
  size_t i = 0;
  for (uint8_t m : mark)
    if (At(bytes, i++) != m) return false;
  return true;
}

// UTF-16: an unpaired surrogate and an odd last byte each read as U+FFFD.
std::wstring FromUtf16(std::string_view b, bool bigEndian) {
  std::wstring out;
  out.reserve(b.size() / 2 + 1);
  auto unit = [&](size_t i) -> uint16_t {
    return bigEndian ? static_cast<uint16_t>(At(b, i) << 8 | At(b, i + 1))
                     : static_cast<uint16_t>(At(b, i + 1) << 8 | At(b, i));
  };
  size_t i = 0;
  for (; i + 1 < b.size(); i += 2) {
    uint16_t u = unit(i);
    // A pair needs four bytes from here. If the second unit isn't a low surrogate, only the first
    // becomes U+FFFD and the second is read afresh in the next round: D800 0041 gives U+FFFD, then
    // "A".
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
      uint16_t next = unit(i + 2);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out += static_cast<wchar_t>(u);
        out += static_cast<wchar_t>(next);
        i += 2;
        continue;
      }
    }
    out += (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : static_cast<wchar_t>(u);
  }
  if (i < b.size()) out += kReplacement;
  return out;
}

// UTF-32: a value above U+10FFFF, a surrogate and a partial last unit each
// read as U+FFFD.
std::wstring FromUtf32(std::string_view b, bool bigEndian) {
  std::wstring out;
  out.reserve(b.size() / 4 + 1);
  size_t i = 0;
  for (; i + 3 < b.size(); i += 4) {
    uint32_t cp = bigEndian ? (uint32_t{At(b, i)} << 24 | uint32_t{At(b, i + 1)} << 16 |
                               uint32_t{At(b, i + 2)} << 8 | At(b, i + 3))
                            : (uint32_t{At(b, i + 3)} << 24 | uint32_t{At(b, i + 2)} << 16 |
                               uint32_t{At(b, i + 1)} << 8 | At(b, i));
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    AppendUtf16(out, cp);
  }
  if (i < b.size()) out += kReplacement;
  return out;
}

std::wstring DecodeText(std::string_view bytes) {
  if (StartsWith(bytes, {0xEF, 0xBB, 0xBF})) return Utf16FromUtf8(bytes.substr(3));
  // The little-endian UTF-32 mark begins with the UTF-16 one (FF FE), so it has to be tested
  // first; otherwise such text would be read as UTF-16 starting with a NUL.
  if (StartsWith(bytes, {0xFF, 0xFE, 0x00, 0x00})) return FromUtf32(bytes.substr(4), false);
  if (StartsWith(bytes, {0x00, 0x00, 0xFE, 0xFF})) return FromUtf32(bytes.substr(4), true);
  if (StartsWith(bytes, {0xFF, 0xFE})) return FromUtf16(bytes.substr(2), false);
  if (StartsWith(bytes, {0xFE, 0xFF})) return FromUtf16(bytes.substr(2), true);
  return Utf16FromUtf8(bytes);
}

}  // namespace

std::vector<std::wstring> DecodeManifest(std::string_view bytes) {
  const std::wstring text = DecodeText(bytes);
  std::vector<std::wstring> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'\r' && text[i] != L'\n') continue;
    lines.emplace_back(text, start, i - start);
    // Steps over the LF of a CR LF so that the pair ends one line, not two: "a", CR LF, LF, "b"
    // gives "a", an empty line and "b".
    if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text, start);
  return lines;
}

std::string EncodeManifest(const std::vector<std::wstring>& lines) {
  std::string out;
  for (const std::wstring& line : lines) {
    out += Utf8FromUtf16(line);
    out += "\r\n";
  }
  return out;
}

}  // namespace Tesserine::Setup
