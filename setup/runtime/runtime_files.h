// File and folder work of runtime provisioning, in the forms an elevated
// setup needs in a temporary folder that less trusted programs can write:
// every entry is judged and acted on through a handle that holds it, never
// through a name that can be made to mean something else meanwhile.
#pragma once

#include <cstdint>
#include <string>

#include "setup/win32/handles.h"

namespace Tesserine::Setup::Runtime {

// The download folder, from its making to its deletion. Whatever stood at
// `path` (a folder with what it holds, a file, a link) is deleted first, as
// DeleteTree deletes; when that fails, the platform's error is raised. Then
// a new folder is made there, whose access list grants access to SYSTEM and
// Administrators only and inherits nothing, so the user's non-elevated
// programs can neither add nor change anything in it; something that
// appeared at the name meanwhile raises the platform's error. The folder is
// made and opened in one step, without delete sharing, so nothing can take
// its name between the two, and held until the object goes, which deletes
// it with everything in it through that handle (silently; what cannot be
// deleted stays).
class DownloadFolder {
 public:
  explicit DownloadFolder(const std::wstring& path);
  DownloadFolder(const DownloadFolder&) = delete;
  DownloadFolder& operator=(const DownloadFolder&) = delete;
  ~DownloadFolder();

  // Where the held folder really is, read from its handle (no "\\?\").
  const std::wstring& FinalPath() const { return finalPath_; }

 private:
  Win32::UniqueFile folder_;
  std::wstring finalPath_;
};

// The access list of the download folder, as Windows' security descriptor
// text: SYSTEM and Administrators full access, inherited by what is made
// inside, nothing inherited from above.
extern const wchar_t kDownloadFolderSecurity[];

// Creates `path` new, for reading and writing, shared for reading only.
// Whatever stood at that name as a file or a link is removed first (the
// name only: a link's target, or another name of the same file, stays);
// a read-only file there raises AccessDenied, a folder an I/O error.
Win32::UniqueFile CreateOutputFile(const std::wstring& path);

// Turns the handle that wrote a file into a hold that reads it and shares
// reading only: while it is held, nobody can write, replace, rename or
// delete the file, and the trust provider and the process start can still
// read it. The file is never without a handle that pins it: a second
// handle is made from the first before the first closes. A write handle
// that another program got meanwhile makes the hold fail (an I/O error).
Win32::UniqueFile HoldWrittenFile(Win32::UniqueFile written, const std::wstring& path);

// Deletes `path` and, when it is a real folder, everything below it, by
// handle: each entry is opened without following a link, judged by what
// its own handle reports (ActionForEntry), listed through its handle and
// deleted through it. A link is removed as a link, never entered; another
// name of a file elsewhere goes as a name only. Read-only entries are made
// writable first. No recursion: the walk keeps its open folders in a list
// of at most kMaxTreeDepth. Goes on past entries that cannot be deleted.
// ERROR_SUCCESS when nothing is left (a missing `path` included), else the
// first error met.
uint32_t DeleteTreeReporting(const std::wstring& path) noexcept;
bool DeleteTree(const std::wstring& path) noexcept;

// The deepest a path of 32,767 characters can reach, two characters a level.
inline constexpr size_t kMaxTreeDepth = 16384;

}  // namespace Tesserine::Setup::Runtime
