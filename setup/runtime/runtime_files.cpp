/*
 * Creates, opens and deletes files and folders without following a link at the name it is given.
 * Files are opened as the link itself and then judged through the open handle, so the answer
 * concerns the very object that is held, whatever happens to the name. Deletion walks the tree
 * depth first and takes its action for each entry from ActionForEntry. Failures raise errors,
 * except in DeleteTree, which reports them by its result. A file from CreateOutputFile must be
 * closed before HoldForReading can open it, since the first shares nothing.
 */
#include "setup/runtime/runtime_files.h"

#include <windows.h>

#include "setup/core/errors.h"
#include "setup/runtime/runtime_decisions.h"
#include "setup/win32/paths.h"
#include "setup/win32/win32_error.h"

namespace Tesserine::Setup::Runtime {
namespace {

using Win32::Facility;

constexpr DWORD kMissing = INVALID_FILE_ATTRIBUTES;

DWORD AttributesOf(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

// A link count above 1 means a hard link: the same data has another name, perhaps in another
// folder, and writing here would change it there too.
bool IsLinkOrShared(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || info.nNumberOfLinks > 1;
}

void RemoveLink(const std::wstring& path, DWORD attributes) {
  // A junction or folder symbolic link must go through RemoveDirectoryW, as DeleteFileW refuses
  // directories. Both calls remove the link and leave its target alone.
  BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str())
                                                         : DeleteFileW(path.c_str());
  if (!removed) Win32::ThrowLastError(Facility::File, path);
}

}  // namespace

void CreateRealFolder(const std::wstring& folder) {
  DWORD attributes = AttributesOf(folder);
  if (attributes != kMissing && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    RemoveLink(folder, attributes);
  Win32::CreateFolderWithParents(folder);
  // Made by someone else between the two steps: refuse a link once more.
  attributes = AttributesOf(folder);
  if (attributes != kMissing && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    throw AccessDenied(L"The folder is a link (" + folder + L")", ERROR_ACCESS_DENIED);
}

Win32::UniqueFile CreateOutputFile(const std::wstring& path) {
  // DELETE access is what lets the disposition call below remove the name through this same
  // handle.
  constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE | DELETE;
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  // OPEN_ALWAYS leaves existing content untouched. CREATE_ALWAYS would truncate a file with
  // several names before its link count could be checked.
  Win32::UniqueFile file(
      CreateFileW(path.c_str(), kAccess, 0, nullptr, OPEN_ALWAYS, kFlags, nullptr));
  if (!file) Win32::ThrowLastError(Facility::File, path);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) Win32::ThrowLastError(Facility::File, path);
  if (IsLinkOrShared(info)) {
    // Remove this name only (the link, or one name of a shared file), then
    // make a new file that must not exist yet.
    FILE_DISPOSITION_INFO dispose{TRUE};
    if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose))
      Win32::ThrowLastError(Facility::File, path);
    // The name goes away only when the handle closes, so this must come before CREATE_NEW, which
    // fails if anything has the name, including something put there in between.
    file.reset();
    file.reset(CreateFileW(path.c_str(), kAccess, 0, nullptr, CREATE_NEW, kFlags, nullptr));
    if (!file) Win32::ThrowLastError(Facility::File, path);
    return file;
  }
  // The file pointer of a fresh handle is at 0, so this cuts an existing file to nothing and
  // leaves a new one empty.
  if (!SetEndOfFile(file.get())) Win32::ThrowLastError(Facility::File, path);
  return file;
}

Win32::UniqueFile HoldForReading(const std::wstring& path) {
  Win32::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
  if (!file) Win32::ThrowLastError(Facility::File, path);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) Win32::ThrowLastError(Facility::File, path);
  if (IsLinkOrShared(info))
    throw AccessDenied(L"The downloaded file is a link (" + path + L")", ERROR_ACCESS_DENIED);
  return file;
}

namespace {

// Returns true only if the entry and, for a real folder, all it held are gone. Links and files end
// here with one call; a real folder is emptied by recursion first, because RemoveDirectoryW takes
// only empty folders.
bool DeleteEntry(const std::wstring& path, DWORD attributes) {
  switch (ActionForEntry(attributes)) {
    case TreeEntryAction::RemoveFolderLink:
      return RemoveDirectoryW(path.c_str());
    case TreeEntryAction::RemoveFileLink:
    case TreeEntryAction::RemoveFile:
      return DeleteFileW(path.c_str());
    case TreeEntryAction::EnterFolder:
      break;
  }
  bool clean = true;
  WIN32_FIND_DATAW found;
  Win32::UniqueFind find(FindFirstFileExW(Win32::JoinPath(path, L"*").c_str(), FindExInfoBasic,
                                          &found, FindExSearchNameMatch, nullptr, 0));
  // If the listing cannot be opened, the loop is skipped and RemoveDirectoryW below decides the
  // result.
  if (find) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      // The &= always evaluates its right side, so one failure does not stop the remaining entries
      // from being deleted, as && would.
      clean &= DeleteEntry(Win32::JoinPath(path, name), found.dwFileAttributes);
    } while (FindNextFileW(find.get(), &found));
    // An open search handle keeps the folder in use, so it is closed before the folder is removed.
    find.reset();
  }
  return RemoveDirectoryW(path.c_str()) && clean;
}

}  // namespace

// Files held open without delete sharing, such as those from HoldForReading, must be released
// first, or they and their folders stay and the result is false.
bool DeleteTree(const std::wstring& path) noexcept {
  try {
    DWORD attributes = AttributesOf(path);
    // A path that is already gone counts as deleted; any other reason for unreadable attributes
    // counts as failure.
    if (attributes == kMissing) return GetLastError() == ERROR_FILE_NOT_FOUND ||
                                       GetLastError() == ERROR_PATH_NOT_FOUND;
    return DeleteEntry(path, attributes);
  } catch (...) {
    return false;  // out of memory while building a path
  }
}

}  // namespace Tesserine::Setup::Runtime
