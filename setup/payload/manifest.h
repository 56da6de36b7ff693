// The install manifest's text form: one line per installed file. Portable
// C++ (no Windows header), so the decoder also builds natively for fuzzing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Tesserine::Setup {

// The lines of a manifest file's bytes. A leading byte-order mark of UTF-8,
// UTF-16 (either byte order) or UTF-32 (either byte order) selects that
// encoding and is dropped; without one the bytes are UTF-8. Invalid bytes
// read as U+FFFD. A line ends at CR LF, a lone CR or a lone LF; a last line
// without an end counts; an end at the very end adds no empty line. Lines
// are not trimmed.
std::vector<std::wstring> DecodeManifest(std::string_view bytes);

// UTF-8 without a byte-order mark, CR LF after every line (the last one
// too); no lines give no bytes.
std::string EncodeManifest(const std::vector<std::wstring>& lines);

}  // namespace Tesserine::Setup
