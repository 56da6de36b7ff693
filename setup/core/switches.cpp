/*
 * Recognises switch arguments and cuts the folder out of /DIR=. IsDirSwitch must have accepted an
 * argument before DirSwitchValue gets it, because substr(5) throws on anything shorter.
 */
#include "setup/core/switches.h"

#include "setup/core/text.h"

namespace Tesserine::Setup {

bool MatchesSwitch(std::wstring_view argument, std::wstring_view name) {
  return AsciiEqualsIgnoreCase(argument, name);
}

bool IsDirSwitch(std::wstring_view argument) {
  return argument.size() >= 5 && AsciiEqualsIgnoreCase(argument.substr(0, 5), L"/DIR=");
}

std::wstring DirSwitchValue(std::wstring_view argument) {
  std::wstring_view value = argument.substr(5);
  // Quotes needn't be paired: `"C:\A` gives C:\A, and a value of quotes alone ends up empty.
  if (!value.empty() && (value.front() == L'"' || value.back() == L'"')) {
    while (!value.empty() && value.front() == L'"') value.remove_prefix(1);
    while (!value.empty() && value.back() == L'"') value.remove_suffix(1);
  }
  return std::wstring(value);
}

}  // namespace Tesserine::Setup
