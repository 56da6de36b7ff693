// The decisions of unpacking the payload, apart from the Windows calls so a
// table test can drive them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "setup/payload/zip_reader.h"

namespace Tesserine::Setup {

// An entry is a file when its name part has at least one character; a name
// ending in a separator is a folder entry and is skipped.
bool IsFileEntry(const Zip::Entry& entry);

// The install folder from the full path of the target: without trailing
// backslashes, except that a drive root keeps its own ("D:\"), because "D:"
// alone means that drive's current folder.
std::wstring InstallFolderFrom(std::wstring_view fullTarget);

// Progress after the (i+1)-th of n files: 62 + 30 (i + 1) / n, cut down.
int32_t UnpackProgress(size_t index, size_t count);

// A relative path that can only name something inside the folder it is
// joined to, once the full-path test passed: no ":" (a drive-relative path
// or a stream of a file) and no NUL (Windows would cut the path there).
bool HasPlainPathCharacters(std::wstring_view relative);

// Stale removal deletes plain files only. A folder, or a link of any kind,
// is left as it is, and nothing behind a link is touched.
enum class StaleAction { Delete, LeaveAlone };
StaleAction StaleActionFor(uint32_t fileAttributes);

// The user sentences of the unpacking.
std::wstring IncompleteSentence();
std::wstring DamagedSentence();
std::wstring CannotReplaceSentence(std::wstring_view relative);

}  // namespace Tesserine::Setup
