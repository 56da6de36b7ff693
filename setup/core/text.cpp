/*
 * Converts between UTF-16 and UTF-8, writes codes as hex and compares text without regard to ASCII
 * case. Both conversions go through the text one code point at a time, and malformed input becomes
 * U+FFFD instead of raising an error. Nothing here depends on the locale.
 */
#include "setup/core/text.h"

#include <cstdint>

namespace Tesserine::Setup {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects no surrogates; Utf8FromUtf16 replaces them beforehand. U+20AC takes the three-byte
// branch and gives 0xE2 0x82 0xAC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t AsciiLower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

}  // namespace

void AppendUtf16(std::wstring& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<wchar_t>(cp);
  } else {
    // Leaves 20 bits, ten for each half: U+1F600 becomes 0xF600, which gives 0xD83D and 0xDE00.
    cp -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (cp >> 10));
    out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
  }
}

std::string Utf8FromUtf16(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = static_cast<uint16_t>(text[i]);
    // A high surrogate counts only with a low one directly after it, and the extra step below then
    // skips that second unit. A lone one, also at the very end of the text, falls through and is
    // replaced.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
      char32_t next = static_cast<uint16_t>(text[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(out, (unit >= 0xD800 && unit <= 0xDFFF) ? kReplacement : unit);
  }
  return out;
}

std::wstring Utf16FromUtf8(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  size_t i = 0;
  const size_t n = bytes.size();
  auto byte = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
  while (i < n) {
    uint8_t b0 = byte(i);
    if (b0 < 0x80) {
      out += static_cast<wchar_t>(b0);
      ++i;
      continue;
    }
    // Lead byte: how many continuation bytes follow and which range the
    // first of them must lie in (this rules out overlong forms, surrogates
    // and values above U+10FFFF, as the Unicode standard's table does).
    int need;
    uint8_t lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2, cp = b0 & 0x0F;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3, cp = b0 & 0x07;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      out += static_cast<wchar_t>(kReplacement);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= n) { ok = false; break; }
      uint8_t b = byte(j);
      // The narrowed range applies to the first continuation byte alone. After 0xE0, for instance,
      // 0x80 is refused because it would spell a value below U+0800 in three bytes.
      uint8_t l = (k == 0) ? lo : 0x80, h = (k == 0) ? hi : 0xBF;
      if (b < l || b > h) { ok = false; break; }
      cp = (cp << 6) | (b & 0x3F);
    }
    if (ok) {
      AppendUtf16(out, cp);
    } else {
      // The maximal subpart that was valid so far is replaced as one unit.
      out += static_cast<wchar_t>(kReplacement);
    }
    // The byte that didn't fit is read again as a possible lead byte: 0xE2 0x82 0x41 gives one
    // U+FFFD and then "A". As j is at least i + 1, the loop moves on even after a failure.
    i = j;
  }
  return out;
}

std::wstring HexCode(uint32_t code) {
  static const wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring text = L"0x";
  // Runs from the top four bits down and keeps leading zeros, so 5 becomes 0x00000005.
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(code >> shift) & 0xF];
  return text;
}

bool AsciiEqualsIgnoreCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, so accented letters that differ in case stay different.
    if (AsciiLower(static_cast<uint16_t>(a[i])) != AsciiLower(static_cast<uint16_t>(b[i])))
      return false;
  }
  return true;
}

}  // namespace Tesserine::Setup
