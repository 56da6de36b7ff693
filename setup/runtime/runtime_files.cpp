#include "setup/runtime/runtime_files.h"

#include <windows.h>
#include <sddl.h>

#include <vector>

#include "setup/core/errors.h"
#include "setup/runtime/runtime_api.h"
#include "setup/runtime/runtime_decisions.h"
#include "setup/win32/paths.h"
#include "setup/win32/process.h"
#include "setup/win32/win32_error.h"

namespace Tesserine::Setup::Runtime {

const wchar_t kDownloadFolderSecurity[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

namespace {

using Win32::Facility;

// How the walk opens every entry: the entry itself, a link included, never
// what a link points to; a folder as well as a file. Without delete sharing,
// so nobody renames or removes an entry while it is open.
constexpr DWORD kEntryAccess =
    DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kEntryShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kEntryFlags = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

Win32::UniqueFile OpenEntry(const std::wstring& path) {
  return Win32::UniqueFile(
      CreateFileW(path.c_str(), kEntryAccess, kEntryShare, nullptr, OPEN_EXISTING, kEntryFlags,
                  nullptr));
}

// The entry's attributes as its own handle reports them; 0 and the error
// when it cannot say.
DWORD AttributesOf(HANDLE entry, DWORD& error) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(entry, FileAttributeTagInfo, &info, sizeof info)) {
    error = GetLastError();
    return 0;
  }
  error = ERROR_SUCCESS;
  return info.FileAttributes;
}

// The handle's final path in the "\\?\" form, which takes paths of any
// length.
std::wstring LongPathOf(HANDLE entry, DWORD& error) {
  std::optional<std::wstring> path = Win32::FinalPathOf(entry);
  error = path ? ERROR_SUCCESS : GetLastError();
  return path ? std::move(*path) : std::wstring();
}

// The names in a folder, "." and ".." left out, read whole through its
// handle before anything in it is deleted.
DWORD ListFolder(HANDLE folder, std::vector<std::wstring>& names) {
  std::vector<uint64_t> buffer(64 * 1024 / sizeof(uint64_t));  // aligned for the records
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(folder, kind, buffer.data(),
                                      static_cast<DWORD>(buffer.size() * sizeof(uint64_t)))) {
      DWORD error = GetLastError();
      return error == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : error;
    }
    kind = FileIdBothDirectoryInfo;
    auto* record = reinterpret_cast<const uint8_t*>(buffer.data());
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(record);
      std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.push_back(std::move(name));
      if (entry->NextEntryOffset == 0) break;
      record += entry->NextEntryOffset;
    }
  }
}

// Deletes the entry through its handle; a read-only entry is made writable
// first, through the same handle.
DWORD DeleteThrough(HANDLE entry, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    FILE_BASIC_INFO basic{};  // zero times: left as they are
    basic.FileAttributes = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic))
      return GetLastError();
  }
  FILE_DISPOSITION_INFO dispose{TRUE};
  if (!SetFileInformationByHandle(entry, FileDispositionInfo, &dispose, sizeof dispose))
    return GetLastError();
  return ERROR_SUCCESS;
}

// One open folder of the walk: its handle, its "\\?\" path (stable while
// the handle is held, since the folder cannot be renamed meanwhile), its
// attributes, and the names in it still to be dealt with.
struct OpenFolder {
  Win32::UniqueFile handle;
  std::wstring path;
  DWORD attributes = 0;
  std::vector<std::wstring> names;
};

// Deletes the entry that `root` holds, and all below it when it is a real
// folder. The folders on the way down stay open in `open`, the deepest
// last; a folder goes once every name in it was dealt with.
DWORD DeleteTreeThrough(Win32::UniqueFile root) {
  DWORD first = ERROR_SUCCESS;
  auto note = [&first](DWORD error) {
    if (first == ERROR_SUCCESS) first = error;
  };
  // Takes over `entry`: deletes it at once, or adds it to the walk.
  std::vector<OpenFolder> open;
  auto take = [&](Win32::UniqueFile entry, std::wstring path) {
    DWORD error = ERROR_SUCCESS;
    DWORD attributes = AttributesOf(entry.get(), error);
    if (error != ERROR_SUCCESS) return note(error);
    if (ActionForEntry(attributes) != TreeEntryAction::EnterFolder)
      return note(DeleteThrough(entry.get(), attributes));
    if (open.size() >= kMaxTreeDepth) return note(ERROR_FILENAME_EXCED_RANGE);
    if (path.empty()) {  // the root: where its handle really is
      path = LongPathOf(entry.get(), error);
      if (error != ERROR_SUCCESS) return note(error);
    }
    OpenFolder folder{std::move(entry), std::move(path), attributes, {}};
    error = ListFolder(folder.handle.get(), folder.names);
    if (error != ERROR_SUCCESS) return note(error);
    open.push_back(std::move(folder));
  };

  take(std::move(root), std::wstring());
  while (!open.empty()) {
    OpenFolder& folder = open.back();
    if (folder.names.empty()) {
      note(DeleteThrough(folder.handle.get(), folder.attributes));
      open.pop_back();
      continue;
    }
    std::wstring path = folder.path + L'\\' + folder.names.back();
    folder.names.pop_back();
    Win32::UniqueFile entry = OpenEntry(path);
    if (!entry) {
      DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND) note(error);  // gone meanwhile: nothing to delete
      continue;
    }
    take(std::move(entry), std::move(path));  // may grow `open`: `folder` is not used after
  }
  return first;
}

DWORD DeleteTreeAt(const std::wstring& path) {
  Win32::UniqueFile root = OpenEntry(path);
  if (!root) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : error;
  }
  return DeleteTreeThrough(std::move(root));
}

// Makes `path` a new folder with `security` and opens it in the same step,
// with the walk's access and sharing: from its first moment it is held, so
// no other program can rename or delete it, or put anything of its own at
// the name, between its making and its opening. A name that is taken
// raises the platform's error.
Win32::UniqueFile CreateHeldFolder(const std::wstring& path, PSECURITY_DESCRIPTOR security) {
  const Runtime::NtFileApi& nt = Runtime::NtFile();
  UNICODE_STRING name{};
  if (!nt.DosPathNameToNtPathName(path.c_str(), &name, nullptr, nullptr))
    Win32::ThrowWin32(ERROR_INVALID_NAME, Facility::File, path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, security);
  IO_STATUS_BLOCK io{};
  HANDLE folder = nullptr;
  NTSTATUS status = nt.CreateFile(&folder, kEntryAccess, &attributes, &io, nullptr,
                                  FILE_ATTRIBUTE_NORMAL, kEntryShare, FILE_CREATE,
                                  FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  nt.FreeUnicodeString(&name);
  if (status < 0) Win32::ThrowWin32(nt.NtStatusToDosError(status), Facility::File, path);
  return Win32::UniqueFile(folder);
}

bool IsRealFolder(HANDLE entry) {
  DWORD error = ERROR_SUCCESS;
  DWORD attributes = AttributesOf(entry, error);
  return error == ERROR_SUCCESS && ActionForEntry(attributes) == TreeEntryAction::EnterFolder;
}

}  // namespace

uint32_t DeleteTreeReporting(const std::wstring& path) noexcept {
  try {
    return DeleteTreeAt(path);
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;  // building a path or a list of names
  }
}

bool DeleteTree(const std::wstring& path) noexcept {
  return DeleteTreeReporting(path) == ERROR_SUCCESS;
}

DownloadFolder::DownloadFolder(const std::wstring& path) {
  DWORD error = DeleteTreeReporting(path);
  if (error != ERROR_SUCCESS) Win32::ThrowWin32(error, Facility::File, path);

  Win32::CreateFolderWithParents(Win32::ParentFolder(path));

  Win32::UniqueLocal descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          kDownloadFolderSecurity, SDDL_REVISION_1,
          reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.put()), nullptr))
    Win32::ThrowLastError(Facility::System, L"download folder access list");
  // New, or nothing: a name that something took meanwhile is an error.
  folder_ = CreateHeldFolder(path, descriptor.get());
  if (!IsRealFolder(folder_.get()))
    throw AccessDenied(L"The download folder was replaced (" + path + L")", ERROR_ACCESS_DENIED);
  std::wstring longPath = LongPathOf(folder_.get(), error);
  if (error != ERROR_SUCCESS) Win32::ThrowWin32(error, Facility::File, path);
  finalPath_ = Win32::WithoutLongPathPrefix(std::move(longPath));
}

DownloadFolder::~DownloadFolder() {
  try {
    DeleteTreeThrough(std::move(folder_));  // what stays, stays silently
  } catch (...) {
    // out of memory while listing: the folder stays
  }
}

Win32::UniqueFile CreateOutputFile(const std::wstring& path) {
  {
    // Only the name goes: a link is removed as a link, a second name of a
    // file elsewhere as a name. A folder is not taken away.
    Win32::UniqueFile existing = OpenEntry(path);
    if (existing) {
      DWORD error = ERROR_SUCCESS;
      DWORD attributes = AttributesOf(existing.get(), error);
      if (error != ERROR_SUCCESS) Win32::ThrowWin32(error, Facility::File, path);
      if (ActionForEntry(attributes) == TreeEntryAction::EnterFolder)
        Win32::ThrowWin32(ERROR_DIRECTORY, Facility::File, path);
      FILE_DISPOSITION_INFO dispose{TRUE};
      if (!SetFileInformationByHandle(existing.get(), FileDispositionInfo, &dispose,
                                      sizeof dispose))
        Win32::ThrowLastError(Facility::File, path);
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
      Win32::ThrowLastError(Facility::File, path);
    }
  }
  // No delete access: the hold made from this handle must not have to
  // share deleting (HoldWrittenFile).
  Win32::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                     nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
  if (!file) Win32::ThrowLastError(Facility::File, path);
  return file;
}

Win32::UniqueFile HoldWrittenFile(Win32::UniqueFile written, const std::wstring& path) {
  // The writer's own write access would keep the trust provider and the
  // process start out, so the hold must be a reading handle. One that
  // opens while the writer is open has to share writing; it pins the file
  // (no delete sharing) while the writer closes. The final hold, made from
  // it, shares reading only, and cannot be made while anybody has the file
  // open for writing.
  Win32::UniqueFile bridge(
      ReOpenFile(written.get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0));
  if (!bridge) Win32::ThrowLastError(Facility::File, path);
  written.reset();
  Win32::UniqueFile hold(ReOpenFile(bridge.get(), GENERIC_READ, FILE_SHARE_READ, 0));
  if (!hold) Win32::ThrowLastError(Facility::File, path);
  return hold;
}

}  // namespace Tesserine::Setup::Runtime
