// Pure decisions and decoders of the setup core, apart from the Windows calls
// that feed them so that table tests can drive them directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tesserine::Setup {

inline constexpr uint16_t kMachineAmd64 = 0x8664;  // IMAGE_FILE_MACHINE_AMD64

// The sentences of the system check.
inline constexpr std::wstring_view kWrongProcessorSentence =
    L"Tesserine needs a 64-bit Intel or AMD PC. This one has a different kind of processor, "
    L"and the display driver can't run on it.";
inline constexpr std::wstring_view kOldWindowsSentence =
    L"Tesserine needs Windows 11. This PC is running an older version of Windows.";

// The image-file machine that GetNativeSystemInfo's processor architecture
// stands for (PROCESSOR_ARCHITECTURE_AMD64 is 0x8664, x86 0x14C, ...).
uint16_t MachineFromProcessorArchitecture(uint16_t architecture);

// The sentence the processor test fails with, or nothing when it passes.
std::optional<std::wstring_view> ProcessorProblem(uint16_t nativeMachine);
// The sentence the Windows build test fails with, or nothing.
std::optional<std::wstring_view> WindowsBuildProblem(uint32_t build);

// The four-part file version of a VS_VERSIONINFO resource, or nothing when
// the bytes are not one.
std::optional<std::array<uint16_t, 4>> ParseFileVersion(const void* data, size_t size);

// "1.2.1" from 1.2.1.0; "1.0.0" when there is no version.
std::wstring ThreePartVersion(const std::optional<std::array<uint16_t, 4>>& version);

// Arguments of a command line, split by the rules of CommandLineToArgvW: the
// program's name is the first element (taken up to the next quote when it
// begins with one, else up to the first blank), then blanks separate
// arguments, quotes group, 2n backslashes before a quote give n and the quote
// delimits, 2n+1 give n and a literal quote, and a quote doubled inside
// quotes is a literal quote that ends the quoted part.
std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine);

}  // namespace Tesserine::Setup
