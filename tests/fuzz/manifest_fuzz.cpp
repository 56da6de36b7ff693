// Fuzz target: the manifest decoder over any bytes. Lines never hold a line
// break or an unpaired surrogate, and writing them and reading them back
// gives the same lines.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "setup/payload/manifest.h"

using namespace Tesserine::Setup;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::wstring> lines = DecodeManifest(bytes);
  for (const std::wstring& line : lines) {
    for (size_t i = 0; i < line.size(); ++i) {
      uint32_t unit = static_cast<uint32_t>(line[i]);
      if (unit == '\r' || unit == '\n' || unit > 0xFFFF) std::abort();
      bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
      if (low) std::abort();  // a low surrogate is only ever consumed after a high one
      if (high) {
        uint32_t next = i + 1 < line.size() ? static_cast<uint32_t>(line[i + 1]) : 0;
        if (next < 0xDC00 || next > 0xDFFF) std::abort();
        ++i;
      }
    }
  }
  // A first line that starts with U+FEFF would be written as a UTF-8 mark.
  if (lines.empty() || lines[0].empty() || lines[0][0] != 0xFEFF) {
    if (DecodeManifest(EncodeManifest(lines)) != lines) std::abort();
  }
  return 0;
}
