/*
 * Joins, resolves and compares path text, creates folders, and asks Windows for the folders setup
 * works with. Most Windows calls here fill a buffer through TryGrowingBuffer, which answers a
 * failure with nothing, or GrowingBuffer, which raises it. OwnExePath keeps a loop of its own
 * because its Windows call never tells the size needed. No state is shared between calls beyond
 * the function pointer TempFolder looks up once.
 */
#include "setup/win32/paths.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "setup/core/errors.h"
#include "setup/core/text.h"
#include "setup/win32/win32_error.h"

namespace Tesserine::Setup::Win32 {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// A drive letter and colon are enough, so "C:x", which is relative to that drive's current folder,
// counts as rooted too.
bool IsRooted(std::wstring_view path) {
  if (!path.empty() && IsSeparator(path[0])) return true;
  return path.size() >= 2 && path[1] == L':' && IsDriveLetter(path[0]);
}

// Calls a Windows function of the "fill this buffer, or tell me the size"
// form until the text fits; nothing when it fails, the last-error value
// left as the function set it.
template <typename Fill>
std::optional<std::wstring> TryGrowingBuffer(Fill fill) {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    DWORD length = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // When the text fits, the result is its length without the NUL, hence below the buffer size;
    // otherwise it is the size needed. With 261 characters of room, a path of 300 answers 301, the
    // buffer grows to 302, and the next call answers 300. It loops because the text may have grown
    // between two calls.
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(length + 1);
  }
}

// The same, raising the failure as an error about `context`.
template <typename Fill>
std::wstring GrowingBuffer(Fill fill, std::wstring_view context) {
  std::optional<std::wstring> text = TryGrowingBuffer(fill);
  // Reads the last-error value the failed call left, so nothing that could change it belongs
  // between the two.
  if (!text) ThrowLastError(Facility::File, context);
  return std::move(*text);
}

}  // namespace

std::wstring JoinPath(std::wstring_view first, std::wstring_view second) {
  std::wstring path(first);
  // An empty `first` gets the backslash as well: "" and "x" give "\x", where CombinePath gives
  // "x".
  if (path.empty() || path.back() != L'\\') path += L'\\';
  path += second;
  return path;
}

std::wstring CombinePath(std::wstring_view first, std::wstring_view second) {
  if (IsRooted(second)) return std::wstring(second);
  std::wstring path(first);
  // No backslash goes after a colon: "C:" and "x" give "C:x", still relative to the drive's
  // current folder, not "C:\x" in its root.
  if (!path.empty() && !IsSeparator(path.back()) && path.back() != L':') path += L'\\';
  path += second;
  return path;
}

std::wstring FullPath(std::wstring_view path) {
  std::wstring input(path);
  if (input.empty()) throw IoError(L"The path is empty.", ERROR_INVALID_NAME);
  return GrowingBuffer(
      [&](wchar_t* buffer, DWORD size) {
        return GetFullPathNameW(input.c_str(), size, buffer, nullptr);
      },
      input);
}

std::wstring ParentFolder(std::wstring_view path) {
  // Without any backslash, find_last_of gives npos and the whole text comes back. A drive's root
  // is its own parent ("C:\" -> "C:" -> "C:\"), so a loop that climbs with this needs its own
  // stop.
  std::wstring parent(path.substr(0, path.find_last_of(L'\\')));
  if (!parent.empty() && parent.back() == L':') parent += L'\\';
  return parent;
}

std::wstring FolderPrefix(std::wstring_view folder) {
  // The closing backslash makes a prefix test end at a whole name: "C:\App\" does not match
  // "C:\Apple\x".
  std::wstring prefix(folder);
  while (!prefix.empty() && prefix.back() == L'\\') prefix.pop_back();
  prefix += L'\\';
  return prefix;
}

namespace {

bool IsFolder(const std::wstring& path) {
  // Any failure to read the attributes, denied access included, counts as "not a folder".
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::optional<std::wstring> PlainPathForm(std::wstring_view path) {
  const bool device = path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
                      (path[2] == L'?' || path[2] == L'.') && IsSeparator(path[3]);
  const bool nt = path.starts_with(L"\\??\\");
  if (!device && !nt) return std::wstring(path);
  // Each of the prefixes is four characters long, so one cut serves them all.
  std::wstring_view rest = path.substr(4);
  if (rest.size() > 4 && AsciiEqualsIgnoreCase(rest.substr(0, 3), L"UNC") && IsSeparator(rest[3]))
    return L"\\\\" + std::wstring(rest.substr(4));
  // The separator after the colon is required: without its prefix, "C:" would no longer name the
  // drive but its current folder.
  if (rest.size() >= 3 && IsDriveLetter(rest[0]) && rest[1] == L':' && IsSeparator(rest[2]))
    return std::wstring(rest);
  return std::nullopt;
}

void CreateFolderWithParents(const std::wstring& folder) {
  // Every parent is a prefix of `folder`: walk up by shortening one copy to
  // the nearest folder that exists, keeping only where each missing one
  // ends, then create them from the top down.
  std::wstring path = folder;
  std::vector<size_t> missing;  // lengths in `folder`, deepest first
  // For "C:\a\b\c" where only "C:\a" exists, this notes the lengths 8 and 6; the loop below then
  // creates "C:\a\b" (6) before "C:\a\b\c" (8).
  while (!IsFolder(path)) {
    missing.push_back(path.size());
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    size_t cut = path.find_last_of(L'\\');
    // Nothing is left to climb to: no backslash remains, or the last one is at the start or
    // follows another, as before a server name. A missing drive ends here too, and creating its
    // root then raises the error.
    if (cut == std::wstring::npos || cut == 0 || path[cut - 1] == L'\\') break;
    // "C:" alone is that drive's current folder: its root is "C:\".
    path.resize(path[cut - 1] == L':' ? cut + 1 : cut);
  }
  for (auto length = missing.rbegin(); length != missing.rend(); ++length) {
    path.assign(folder, 0, *length);
    if (!CreateDirectoryW(path.c_str(), nullptr)) {
      DWORD code = GetLastError();
      // Someone else may have created the folder since the check above, which is fine. A file of
      // that name gives the same code, so IsFolder decides; the code is saved first because
      // IsFolder can change the last-error value.
      if (code == ERROR_ALREADY_EXISTS && IsFolder(path)) continue;
      ThrowWin32(code, Facility::File, path);
    }
  }
}

bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b) {
  // The lengths are passed, so neither text needs a closing NUL. A failed call returns 0 and
  // counts as not equal.
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool StartsWithIgnoreCase(std::wstring_view text, std::wstring_view prefix) {
  // The ordinal comparison pairs characters one to one, so only a piece exactly as long as the
  // prefix can match.
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

std::optional<std::wstring> LongPath(std::wstring_view path) {
  std::wstring input(path);
  return TryGrowingBuffer([&](wchar_t* buffer, DWORD size) {
    return GetLongPathNameW(input.c_str(), buffer, size);
  });
}

std::optional<std::wstring> FinalPathOf(void* handle) {
  return TryGrowingBuffer([&](wchar_t* buffer, DWORD size) {
    return GetFinalPathNameByHandleW(handle, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
}

std::wstring ProgramFilesFolder() {
  wchar_t* raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &raw);
  std::wstring path;
  if (SUCCEEDED(hr) && raw) path = raw;
  // The buffer must be freed whether or not the call succeeded; freeing null does nothing.
  CoTaskMemFree(raw);
  if (FAILED(hr)) ThrowWin32(static_cast<uint32_t>(hr), Facility::System, L"Program Files folder");
  return path;
}

std::wstring TempFolder() {
  using GetTempPath2Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
  // Looked up by name because an executable that imported GetTempPath2W would not start on a
  // Windows without it.
  static const GetTempPath2Fn temp2 = reinterpret_cast<GetTempPath2Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  return GrowingBuffer(
      [&](wchar_t* buffer, DWORD size) {
        return temp2 ? temp2(size, buffer) : GetTempPathW(size, buffer);
      },
      L"temporary folder");
}

std::wstring WindowsFolder() {
  return GrowingBuffer(
      [](wchar_t* buffer, DWORD size) { return GetSystemWindowsDirectoryW(buffer, size); },
      L"Windows folder");
}

std::wstring OwnExePath() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) ThrowLastError(Facility::File, L"own executable");
    // GetModuleFileNameW cuts a long path to fit and returns the buffer size, so a nearly full
    // buffer is treated as too small and doubled.
    if (length < buffer.size() - 1) return std::wstring(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace Tesserine::Setup::Win32
