// Which names the install folder may hold as written. Portable C++17 with no
// Windows header: the setup's guard and the native packer share these rules,
// so a payload the build accepts is one the setup installs.
#pragma once

#include <cstddef>
#include <string_view>

namespace Tesserine::Setup {

// The one segment rule: a segment other than "." and ".." that ends in a dot
// or a blank is a name Windows does not keep as written (it drops the end),
// and a segment of three or more dots is one that some resolvers read as
// "..". Such a name can mean another file than it says.
bool SegmentKeptAsWritten(std::wstring_view segment);

// Whether every segment of a relative path, split at "\" and "/", keeps
// that rule. An empty path or empty segments pass: the guard judges those.
bool SegmentsKeptAsWritten(std::wstring_view relative);

// The text after the last "\" or "/": the file name of a relative path.
std::wstring_view FileNameOf(std::wstring_view relative);

// The longest file name an entry may have: its staged copy appends ".new",
// and one name holds at most 255 characters.
inline constexpr size_t kLongestFileName = 251;

// The name of the install manifest, directly in the install folder.
inline constexpr std::wstring_view kManifestName = L"install-manifest.txt";

// What keeps Windows from creating one name (a single segment) as written.
enum class NameFault {
  None,
  Character,      // < > : " / \ | ? * or a control character
  DotOrBlankEnd,  // fails SegmentKeptAsWritten (also "." and "..")
  DeviceName,     // CON, PRN, AUX, NUL, COM0-9, LPT0-9 (and the superscript
                  // COM and LPT), CONIN$, CONOUT$; with any extension
};
NameFault FaultOfName(std::wstring_view name);

}  // namespace Tesserine::Setup
