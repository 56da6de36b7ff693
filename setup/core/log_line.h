// The log's line format, apart from the file so a table test can check bytes.
#pragma once

#include <string>
#include <string_view>

namespace Tesserine::Setup {

struct LocalTime {
  int Year, Month, Day, Hour, Minute, Second;
};

// "yyyy-MM-dd HH:mm:ss", two blanks, the message unchanged, CR LF; as UTF-8
// without a byte-order mark. An unpaired surrogate in the message becomes
// U+FFFD, so the line is always whole.
std::string FormatLogLine(const LocalTime& time, std::wstring_view message);

// Appends one entry for `message` to the file at `path`, as Installer::Log
// does, and says whether it was written. I/O and access errors are dropped.
bool LogTo(const std::wstring& path, std::wstring_view message);

}  // namespace Tesserine::Setup
