// Matching the command-line switches. Pure text decisions.
#pragma once

#include <string>
#include <string_view>

namespace Tesserine::Setup {

// The whole argument equals the switch, ASCII letters without regard to
// case: "/quiet" matches "/QUIET"; "/QUIET ", "-QUIET" and "/QUIET=1" don't.
bool MatchesSwitch(std::wstring_view argument, std::wstring_view name);

// The first five characters are "/DIR=", the letters in either case.
bool IsDirSwitch(std::wstring_view argument);

// The folder of a /DIR= argument before it is made absolute: the text after
// the first five characters; when that begins or ends with a double quote,
// every quote at both ends removed.
std::wstring DirSwitchValue(std::wstring_view argument);

// The sentence for a /DIR= value that cannot be used as a folder.
inline constexpr std::wstring_view kBadDirSentence =
    L"The folder given after /DIR= can't be used. Run setup again with a full folder path, "
    L"for example /DIR=\"C:\\Program Files\\Tesserine\".";

}  // namespace Tesserine::Setup
