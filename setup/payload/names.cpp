#include "setup/payload/names.h"

namespace Tesserine::Setup {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? wchar_t(c - L'a' + L'A') : c; }

bool SameLetters(std::wstring_view text, std::wstring_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (AsciiUpper(text[i]) != upper[i]) return false;
  return true;
}

// Windows reads a device name before the first dot, blanks before it
// dropped: "nul", "NUL.txt" and "nul .tar.gz" all name the device.
bool IsDeviceName(std::wstring_view name) {
  std::wstring_view base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
  for (std::wstring_view device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
    if (SameLetters(base, device)) return true;
  if (base.size() != 4) return false;
  const bool numbered = SameLetters(base.substr(0, 3), L"COM") || SameLetters(base.substr(0, 3), L"LPT");
  const wchar_t digit = base[3];
  return numbered && ((digit >= L'0' && digit <= L'9') || digit == 0xB9 || digit == 0xB2 ||
                      digit == 0xB3);
}

}  // namespace

bool SegmentKeptAsWritten(std::wstring_view segment) {
  if (segment == L"." || segment == L"..") return true;
  return segment.empty() || (segment.back() != L'.' && segment.back() != L' ');
}

bool SegmentsKeptAsWritten(std::wstring_view relative) {
  size_t start = 0;
  for (size_t i = 0; i <= relative.size(); ++i) {
    if (i < relative.size() && !IsSeparator(relative[i])) continue;
    if (!SegmentKeptAsWritten(relative.substr(start, i - start))) return false;
    start = i + 1;
  }
  return true;
}

std::wstring_view FileNameOf(std::wstring_view relative) {
  size_t cut = relative.find_last_of(L"\\/");
  return cut == std::wstring_view::npos ? relative : relative.substr(cut + 1);
}

NameFault FaultOfName(std::wstring_view name) {
  for (wchar_t c : name)
    if (c < 0x20 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos)
      return NameFault::Character;
  if (name == L"." || name == L".." || !SegmentKeptAsWritten(name))
    return NameFault::DotOrBlankEnd;
  if (IsDeviceName(name)) return NameFault::DeviceName;
  return NameFault::None;
}

}  // namespace Tesserine::Setup
