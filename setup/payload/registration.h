// Registration and opening: the texts, kept apart for a table test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Tesserine::Setup {

inline constexpr std::wstring_view kRegisterFailedSentence =
    L"The files were copied, but Tesserine couldn't be added to Windows' list of installed "
    L"apps. Restart your PC and run setup again.";

// "Registering failed with code N." for a run that ended with N (signed
// decimal), "Registering failed." for one still running.
std::wstring RegisteringFailedLine(std::optional<int32_t> exitCode);

}  // namespace Tesserine::Setup
