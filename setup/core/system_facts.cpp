#include "setup/core/system_facts.h"

#include <cstring>

namespace Tesserine::Setup {

uint16_t MachineFromProcessorArchitecture(uint16_t architecture) {
  switch (architecture) {
    case 9: return 0x8664;   // PROCESSOR_ARCHITECTURE_AMD64
    case 0: return 0x014C;   // PROCESSOR_ARCHITECTURE_INTEL
    case 5: return 0x01C4;   // PROCESSOR_ARCHITECTURE_ARM (Thumb-2)
    case 12: return 0xAA64;  // PROCESSOR_ARCHITECTURE_ARM64
    case 6: return 0x0200;   // PROCESSOR_ARCHITECTURE_IA64
    default: return 0;       // unknown
  }
}

std::optional<std::wstring_view> ProcessorProblem(uint16_t nativeMachine) {
  if (nativeMachine == kMachineAmd64) return std::nullopt;
  return kWrongProcessorSentence;
}

std::optional<std::wstring_view> WindowsBuildProblem(uint32_t build) {
  if (build >= 22000) return std::nullopt;
  return kOldWindowsSentence;
}

std::optional<std::array<uint16_t, 4>> ParseFileVersion(const void* data, size_t size) {
  // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO\0", then
  // padding to 32 bits, then VS_FIXEDFILEINFO.
  static const char16_t kKey[] = u"VS_VERSION_INFO";
  constexpr size_t kKeyOffset = 6;
  constexpr size_t kFixedOffset = 40;  // 6 + 32 bytes of key, aligned to 4
  constexpr size_t kFixedSize = 52;
  if (!data || size < kFixedOffset + kFixedSize) return std::nullopt;
  auto bytes = static_cast<const unsigned char*>(data);
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)); };
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(u16(at)) | (static_cast<uint32_t>(u16(at + 2)) << 16);
  };
  if (u16(0) < kFixedOffset + kFixedSize || u16(2) < kFixedSize) return std::nullopt;
  for (size_t i = 0; i < 16; ++i) {
    if (u16(kKeyOffset + 2 * i) != static_cast<uint16_t>(kKey[i])) return std::nullopt;
  }
  if (u32(kFixedOffset) != 0xFEEF04BD) return std::nullopt;
  uint32_t ms = u32(kFixedOffset + 8), ls = u32(kFixedOffset + 12);
  return std::array<uint16_t, 4>{static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms),
                                 static_cast<uint16_t>(ls >> 16), static_cast<uint16_t>(ls)};
}

std::wstring ThreePartVersion(const std::optional<std::array<uint16_t, 4>>& version) {
  if (!version) return L"1.0.0";
  return std::to_wstring((*version)[0]) + L"." + std::to_wstring((*version)[1]) + L"." +
         std::to_wstring((*version)[2]);
}

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
  std::vector<std::wstring> args;
  size_t i = 0;
  const size_t n = line.size();

  // The program's name: no escapes, a quote only delimits.
  std::wstring program;
  if (i < n && line[i] == L'"') {
    ++i;
    while (i < n && line[i] != L'"') program += line[i++];
    if (i < n) ++i;
  } else {
    while (i < n && line[i] != L' ' && line[i] != L'\t') program += line[i++];
  }
  args.push_back(program);

  for (;;) {
    while (i < n && (line[i] == L' ' || line[i] == L'\t')) ++i;
    if (i >= n) break;
    std::wstring arg;
    size_t backslashes = 0;  // directly before the current character
    int quotes = 0;          // odd while inside quotes
    while (i < n) {
      wchar_t c = line[i];
      if ((c == L' ' || c == L'\t') && quotes == 0) break;
      if (c == L'\\') {
        arg += c;
        ++backslashes;
        ++i;
        continue;
      }
      if (c != L'"') {
        arg += c;
        backslashes = 0;
        ++i;
        continue;
      }
      if (backslashes % 2 == 0) {
        // 2n backslashes and a quote: n backslashes, and the quote delimits.
        arg.resize(arg.size() - backslashes / 2);
        ++quotes;
      } else {
        // 2n+1 backslashes and a quote: n backslashes and a literal quote.
        arg.resize(arg.size() - backslashes / 2 - 1);
        arg += L'"';
      }
      ++i;
      backslashes = 0;
      // A run of quotes: the third in a row (counting the one that opened
      // the quoted part) is a literal quote and ends the quoted part.
      while (i < n && line[i] == L'"') {
        if (++quotes == 3) {
          arg += L'"';
          quotes = 0;
        }
        ++i;
      }
      if (quotes == 2) quotes = 0;
    }
    args.push_back(arg);
  }
  return args;
}

}  // namespace Tesserine::Setup
