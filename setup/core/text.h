// Text conversions that never fail. Portable C++: no Windows header, so the
// ZIP reader and the manifest decoder can use them in native fuzz builds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Tesserine::Setup {

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD, so any text of a
// Windows program (folder names included) gives well-formed UTF-8.
std::string Utf8FromUtf16(std::wstring_view text);

// UTF-8 to UTF-16. Each maximal invalid subsequence becomes one U+FFFD.
std::wstring Utf16FromUtf8(std::string_view bytes);

// Appends one code point (at most U+10FFFF) as one or two UTF-16 units.
void AppendUtf16(std::wstring& out, char32_t codePoint);

// A result or error code as "0x" and eight upper-case hexadecimal digits of
// its 32-bit pattern, e.g. 0x80070057.
std::wstring HexCode(uint32_t code);

// Equal length and equal code units, with only the ASCII letters A-Z and
// a-z compared without regard to case.
bool AsciiEqualsIgnoreCase(std::wstring_view a, std::wstring_view b);

}  // namespace Tesserine::Setup
