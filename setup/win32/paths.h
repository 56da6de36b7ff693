// Paths the Windows way: joining, making full, the known folders, and the
// case-insensitive tests against the install folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Tesserine::Setup::Win32 {

// One backslash between the parts; none added when `first` already ends
// with one. Pure text: nothing is resolved.
std::wstring JoinPath(std::wstring_view first, std::wstring_view second);

// Like JoinPath, but a `second` that is rooted by itself (it begins with a
// backslash or "/", or with a drive letter and ":") takes the place of
// `first`, as Windows' path combining does.
std::wstring CombinePath(std::wstring_view first, std::wstring_view second);

// GetFullPathNameW: resolves "." and "..", turns "/" into "\", keeps a
// trailing backslash. Raises an I/O error when Windows refuses the path.
std::wstring FullPath(std::wstring_view path);

// The plain spelling of a path in a device-namespace form: "\\?\" (which
// Windows never normalises), "\??\", and "\\.\" (normalised, but keeping its
// prefix), the first and the last also with forward slashes. Before a
// drive path the prefix goes ("\\?\C:\x" -> "C:\x"); "UNC\" after it becomes
// "\\" ("\\?\UNC\srv\x" -> "\\srv\x"). A path in no such form comes back as
// it is. One that names neither a drive path nor a share (a volume, a
// device, "\\?\C:" alone) has no plain form: nothing. Pure text.
std::optional<std::wstring> PlainPathForm(std::wstring_view path);

// Creates `folder` and any missing parents; an existing folder is no error,
// a file of that name is (an I/O error, like every other failure). Works
// in a loop, so a path of any depth costs a fixed amount of stack.
void CreateFolderWithParents(const std::wstring& folder);

// The folder a full path lies in: the text before its last backslash, a
// drive's root keeping its backslash ("C:\\x" -> "C:\\"). Pure text.
std::wstring ParentFolder(std::wstring_view path);

// `path` without its trailing backslashes, then exactly one backslash.
std::wstring FolderPrefix(std::wstring_view folder);

// Ordinal comparisons without regard to case, independent of the user's
// language (Windows' own upper-case table, as the file system uses it).
bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b);
bool StartsWithIgnoreCase(std::wstring_view text, std::wstring_view prefix);

// GetLongPathNameW: every 8.3 short name on the path replaced by the long
// name of that file or folder, as the file system holds it; nothing when
// Windows cannot tell (something on the path is missing or unreadable).
std::optional<std::wstring> LongPath(std::wstring_view path);

// GetFinalPathNameByHandleW of an open file or folder (a HANDLE): where it
// really is, in the "\\?\" form, which takes paths of any length; nothing
// when Windows cannot tell, the last-error value saying why.
std::optional<std::wstring> FinalPathOf(void* handle);

// FOLDERID_ProgramFiles, as SHGetKnownFolderPath returns it with no flags.
std::wstring ProgramFilesFolder();

// GetTempPath2W, or GetTempPathW where Windows lacks it; ends in a backslash.
std::wstring TempFolder();

// The Windows folder (GetSystemWindowsDirectoryW).
std::wstring WindowsFolder();

// The full path of the running executable.
std::wstring OwnExePath();

}  // namespace Tesserine::Setup::Win32
