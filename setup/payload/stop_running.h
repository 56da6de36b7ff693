// Stopping what runs from the install folder: the decisions that need no
// process, kept apart so a table test can call them.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace Tesserine::Setup {

// The event a running copy of the app listens on; the setup only opens it.
inline constexpr std::wstring_view kExitEventName = L"Tesserine_Exit";
inline constexpr std::wstring_view kAppProcessName = L"Tesserine";
inline constexpr std::wstring_view kEngineProcessName = L"quorvane";

inline constexpr std::wstring_view kEngineWontStopSentence =
    L"The split is on and wouldn't turn off. Turn it off in Tesserine, then run setup again.";

// True when `path` lies inside `folder` at any depth: `folder` without its
// trailing backslashes plus one backslash is a prefix of `path`, compared
// without regard to case. A sibling such as "Tesserine2" is outside.
bool LiesInFolder(std::wstring_view path, std::wstring_view folder);

// An executable's file name without a final ".exe" (any case).
std::wstring_view ProcessNameOf(std::wstring_view exeName);

// "Ended process <id>, which did not close by itself."
std::wstring EndedProcessLine(uint32_t id);

// The line the engine step logs, before it goes on waiting for the engine,
// when starting or waiting for the stop command has failed with `error`:
// "Could not ask the split to stop: " and the message for every failed
// Windows call (an error that carries its code), whatever kind the error
// table gives the code there (argument and time-out errors included).
// Nothing for any other error, which travels on.
std::optional<std::wstring> StopCommandFailureLine(const std::exception& error);

}  // namespace Tesserine::Setup
