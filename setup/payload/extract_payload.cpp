// Unpacking the payload into the install folder through staged files, the
// removal of files the previous install left, and the install manifest.
#include <windows.h>

#include <optional>
#include <unordered_set>
#include <vector>

#include "build_settings.h"
#include "setup/core/errors.h"
#include "setup/core/installer.h"
#include "setup/core/waits.h"
#include "setup/payload/manifest.h"
#include "setup/payload/names.h"
#include "setup/payload/unpack.h"
#include "setup/payload/zip_reader.h"
#include "setup/win32/handles.h"
#include "setup/win32/paths.h"
#include "setup/win32/win32_error.h"

namespace Tesserine::Setup {

// --- decisions ------------------------------------------------------------

bool IsFileEntry(const Zip::Entry& entry) { return !Zip::NamePart(entry).empty(); }

std::wstring InstallFolderFrom(std::wstring_view fullTarget) {
  std::wstring folder(fullTarget);
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  if (folder.empty() || folder.back() == L':') folder += L'\\';
  return folder;
}

int32_t UnpackProgress(size_t index, size_t count) {
  return static_cast<int32_t>(62 + (30 * (index + 1)) / count);
}

bool HasPlainPathCharacters(std::wstring_view relative) {
  return relative.find_first_of(std::wstring_view(L":\0", 2)) == std::wstring_view::npos;
}

StaleAction StaleActionFor(uint32_t fileAttributes) {
  return (fileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
             ? StaleAction::LeaveAlone
             : StaleAction::Delete;
}

std::wstring IncompleteSentence() {
  return std::wstring(L"This copy of setup is incomplete. Download it again from ") +
         BuildSettings::kSiteHost + L".";
}

std::wstring DamagedSentence() {
  return std::wstring(L"This copy of setup is damaged. Download it again from ") +
         BuildSettings::kSiteHost + L".";
}

std::wstring CannotReplaceSentence(std::wstring_view relative) {
  return L"Windows wouldn't let setup replace " + std::wstring(relative) +
         L", which usually means Tesserine is still running. Close it from the notification "
         L"area and run setup again.";
}

namespace {

constexpr size_t kCopyBlock = 81920;

// The key under which two full paths are the same file name: Windows'
// invariant upper case, as its ordinal case-insensitive comparison uses.
std::wstring CaseKey(const std::wstring& path) {
  if (path.empty()) return path;
  std::wstring key(path.size(), L'\0');
  int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.data(),
                             static_cast<int>(path.size()), key.data(),
                             static_cast<int>(key.size()), nullptr, nullptr, 0);
  if (length <= 0) return path;
  key.resize(static_cast<size_t>(length));
  return key;
}

// The full path `relative` names below the install folder, or nothing when
// it names the folder itself or anything outside it. Joining follows the
// Windows rules (a rooted relative path replaces the folder), and ".."
// segments are resolved before the test. A segment Windows would not keep
// as written counts as outside, and so does a full path that resolves
// further when made full again: every later call would resolve it again,
// to somewhere the test never saw.
std::optional<std::wstring> ResolveInside(const std::wstring& folder, const std::wstring& guard,
                                          const std::wstring& relative) {
  if (!HasPlainPathCharacters(relative) || !SegmentsKeptAsWritten(relative)) return std::nullopt;
  std::wstring full = Win32::FullPath(Win32::CombinePath(folder, relative));
  if (full.size() <= guard.size() || !Win32::StartsWithIgnoreCase(full, guard))
    return std::nullopt;
  if (Win32::FullPath(full) != full) return std::nullopt;
  return full;
}

// The keys (CaseKey) of the files written in this run and of the folders
// they lie in, and the names the setup keeps for itself: the manifest and
// the staged copy ("<file>.new") of every file written. An entry may not
// take a kept name, as its file or as a folder on its path, and its staged
// copy may not take the name of a written file or folder: either would
// make one file stand for two.
class WrittenSet {
 public:
  WrittenSet(std::wstring guardKey, std::wstring manifestKey)
      : guardKey_(std::move(guardKey)), manifestKey_(std::move(manifestKey)) {}

  // Whether `key`, or a folder on its path, is a kept name.
  bool TakesKeptName(const std::wstring& key) const {
    for (size_t cut = key.find(L'\\', guardKey_.size());; cut = key.find(L'\\', cut + 1)) {
      if (IsKept(std::wstring_view(key).substr(0, cut))) return true;
      if (cut == std::wstring::npos) return false;
    }
  }

  // Whether a staged copy would take the name of a file or folder written.
  bool StagedMeetsWritten(const std::wstring& stagedKey) const {
    return files_.contains(stagedKey) || folders_.contains(stagedKey);
  }

  void Add(std::wstring key) {
    for (size_t cut = key.find_last_of(L'\\'); cut != std::wstring::npos && cut >= guardKey_.size();
         cut = key.find_last_of(L'\\', cut - 1))
      if (!folders_.insert(key.substr(0, cut)).second) break;  // its parents are in too
    files_.insert(std::move(key));
  }

  // Another key under which a file just written is known (its long name).
  void AddAlias(std::wstring key) { files_.insert(std::move(key)); }

  bool HasFile(const std::wstring& key) const { return files_.contains(key); }

 private:
  static constexpr std::wstring_view kStagedSuffix = L".NEW";  // as CaseKey spells ".new"

  bool IsKept(std::wstring_view path) const {
    if (path == manifestKey_) return true;
    return path.ends_with(kStagedSuffix) &&
           files_.contains(std::wstring(path.substr(0, path.size() - kStagedSuffix.size())));
  }

  std::wstring guardKey_, manifestKey_;
  std::unordered_set<std::wstring> files_, folders_;
};

bool IsExistingFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ReadWholeFile(const std::wstring& path) {
  Win32::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) Win32::ThrowLastError(Win32::Facility::File, path);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) Win32::ThrowLastError(Win32::Facility::File, path);
  std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD read = 0;
    if (!ReadFile(file.get(), bytes.data() + done, chunk, &read, nullptr))
      Win32::ThrowLastError(Win32::Facility::File, path);
    if (read == 0) break;  // the file shrank while being read
    done += read;
  }
  bytes.resize(done);
  return bytes;
}

void WriteAll(HANDLE file, const void* data, size_t size, const std::wstring& path) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes, chunk, &written, nullptr))
      Win32::ThrowLastError(Win32::Facility::File, path);
    bytes += written;
    size -= written;
  }
}

// Creates (or empties) the staged file, shared with nobody, and streams the
// entry's content into it block by block. The content is fully read, and so
// has passed its size and CRC-32 checks, before this returns.
void WriteStaged(const std::wstring& staged, Zip::EntryContent& content,
                 std::vector<uint8_t>& block) {
  Win32::UniqueFile file(CreateFileW(staged.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) Win32::ThrowLastError(Win32::Facility::File, staged);
  while (size_t got = content.Read(block.data(), block.size())) {
    WriteAll(file.get(), block.data(), got, staged);
  }
}

// Sets only the last-write time: the MS-DOS stamp as local time, turned
// into UTC by the local zone's rules for that date.
void SetLastWriteTime(const std::wstring& path, const Zip::Entry& entry) {
  Zip::CivilTime civil = Zip::DecodeDosTime(entry.DosDate, entry.DosTime);
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(civil.Year);
  local.wMonth = static_cast<WORD>(civil.Month);
  local.wDay = static_cast<WORD>(civil.Day);
  local.wHour = static_cast<WORD>(civil.Hour);
  local.wMinute = static_cast<WORD>(civil.Minute);
  local.wSecond = static_cast<WORD>(civil.Second);
  SYSTEMTIME utc{};
  FILETIME stamp{};
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) ||
      !SystemTimeToFileTime(&utc, &stamp))
    Win32::ThrowLastError(Win32::Facility::System, L"time stamp of " + path);
  Win32::UniqueFile file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) Win32::ThrowLastError(Win32::Facility::File, path);
  if (!SetFileTime(file.get(), nullptr, nullptr, &stamp))
    Win32::ThrowLastError(Win32::Facility::File, path);
}

// Deletes one stale file. A file already gone from a folder that is still
// there counts as deleted; a missing folder is an I/O error.
void DeleteStaleFile(const std::wstring& path, const std::wstring& line) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return;
    Win32::ThrowWin32(code, Win32::Facility::File);
  }
  if (StaleActionFor(attributes) == StaleAction::LeaveAlone) {
    Installer::Log(L"Left behind " + line + L": It is a folder or a link, not a file.");
    return;
  }
  if (!DeleteFileW(path.c_str())) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return;
    Win32::ThrowWin32(code, Win32::Facility::File);
  }
}

// The key a full path inside the install folder has once every short name
// on it is replaced by its long name, as the file system holds the names;
// nothing when Windows cannot tell (the file is missing, say). The folder's
// own long form is asked for once, so that the key is made of the guard as
// the written paths spell it and the rest in long names.
class LongKeys {
 public:
  explicit LongKeys(const std::wstring& guard) : guard_(guard) {}

  std::optional<std::wstring> Of(const std::wstring& full) {
    if (!longGuard_) {
      std::optional<std::wstring> folder = Win32::LongPath(guard_);
      longGuard_ = folder ? Win32::FolderPrefix(*folder) : std::wstring();
    }
    std::optional<std::wstring> path = Win32::LongPath(full);
    if (!path || longGuard_->empty() || !Win32::StartsWithIgnoreCase(*path, *longGuard_))
      return std::nullopt;
    return CaseKey(guard_ + path->substr(longGuard_->size()));
  }

 private:
  std::wstring guard_;
  std::optional<std::wstring> longGuard_;
};

void RemoveStale(const std::vector<std::wstring>& previous, const std::wstring& folder,
                 const std::wstring& guard, const WrittenSet& written, LongKeys& longKeys) {
  std::unordered_set<std::wstring> tried;
  for (const std::wstring& line : previous) {
    std::optional<std::wstring> full = ResolveInside(folder, guard, line);
    if (!full) continue;  // empty, rooted elsewhere or climbing out: skipped without a word
    std::wstring key = CaseKey(*full);
    // Compared by the file each line names, so a line that differs from a
    // written path only in form never deletes what was just installed.
    if (written.HasFile(key) || !tried.insert(std::move(key)).second) continue;
    // A candidate is judged once more by the file itself: a line that names
    // a file just written through its short name is no stale file either.
    std::optional<std::wstring> longKey = longKeys.Of(*full);
    if (longKey && written.HasFile(*longKey)) continue;
    try {
      DeleteStaleFile(*full, line);
    } catch (const IoError& error) {
      Installer::Log(L"Left behind " + line + L": " + error.Message());
    } catch (const AccessDenied& error) {
      Installer::Log(L"Left behind " + line + L": " + error.Message());
    }
  }
}

void WriteManifest(const std::wstring& path, const std::vector<std::wstring>& lines) {
  std::string bytes = EncodeManifest(lines);
  Win32::UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) Win32::ThrowLastError(Win32::Facility::File, path);
  WriteAll(file.get(), bytes.data(), bytes.size(), path);
}

void MoveOnce(const std::wstring& from, const std::wstring& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
    Win32::ThrowLastError(Win32::Facility::File);
}

// The archive as a range of the executable's own file, read with ReadFile.
class ExeFileSource final : public Zip::Source {
 public:
  ExeFileSource(const std::wstring& path, uint64_t offset, uint64_t size)
      : path_(path), offset_(offset), size_(size) {
    file_.reset(CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file_) Win32::ThrowLastError(Win32::Facility::File, path);
  }
  uint64_t Size() const override { return size_; }
  void ReadAt(uint64_t offset, uint8_t* buffer, size_t size) const override {
    while (size > 0) {
      const uint64_t at = offset_ + offset;
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(at);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
      DWORD read = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 24));
      if (!ReadFile(file_.get(), buffer, chunk, &read, &where))
        Win32::ThrowLastError(Win32::Facility::File, path_);
      if (read == 0) throw InvalidData(L"The payload runs past the end of the executable.");
      buffer += read, offset += read, size -= read;
    }
  }

 private:
  std::wstring path_;
  uint64_t offset_;
  uint64_t size_;
  Win32::UniqueFile file_;
};

// Where `size` bytes at `data`, inside the loaded image of `module`, lie in
// its file: through the section that holds them, when all of them are in
// the section's bytes on disk.
std::optional<uint64_t> FileOffsetInImage(HMODULE module, const void* data, DWORD size) {
  const auto* base = reinterpret_cast<const uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return std::nullopt;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return std::nullopt;
  const uint64_t rva = static_cast<uint64_t>(static_cast<const uint8_t*>(data) - base);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    const uint64_t start = section->VirtualAddress;
    if (rva >= start && rva + size <= start + section->SizeOfRawData)
      return uint64_t{section->PointerToRawData} + (rva - start);
  }
  return std::nullopt;
}

}  // namespace

void Installer::ExtractPayload() {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(self, L"payload", RT_RCDATA);
  if (!found) throw InstallFailed(IncompleteSentence());
  HGLOBAL loaded = LoadResource(self, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) Win32::ThrowLastError(Win32::Facility::File, L"payload resource");
  const DWORD size = SizeofResource(self, found);
  // Read from the executable's file where the resource's bytes lie in it,
  // so memory does not grow with the payload; through the image only when
  // they cannot be found in the file.
  if (std::optional<uint64_t> offset = FileOffsetInImage(self, data, size)) {
    ExeFileSource source(Win32::OwnExePath(), *offset, size);
    ExtractPayload(source);
  } else {
    ExtractPayload(Zip::MemorySource(std::span(static_cast<const uint8_t*>(data), size)));
  }
}

void Installer::ExtractPayload(const Zip::Source& source) {
  Zip::Archive archive(source);

  const std::wstring folder = InstallFolderFrom(Win32::FullPath(TargetDir));
  const std::wstring guard = Win32::FolderPrefix(folder);
  Win32::CreateFolderWithParents(folder);

  const std::wstring manifestPath = Win32::JoinPath(folder, kManifestName);
  std::vector<std::wstring> previous;
  if (IsExistingFile(manifestPath)) previous = DecodeManifest(ReadWholeFile(manifestPath));

  std::vector<const Zip::Entry*> files;
  for (const Zip::Entry& entry : archive.Entries())
    if (IsFileEntry(entry)) files.push_back(&entry);

  std::vector<std::wstring> written;
  WrittenSet writtenKeys(CaseKey(guard), CaseKey(Win32::FullPath(manifestPath)));
  LongKeys longKeys(guard);
  std::vector<uint8_t> block(kCopyBlock);
  for (size_t i = 0; i < files.size(); ++i) {
    const Zip::Entry& entry = *files[i];
    std::wstring relative = entry.FullName;
    for (wchar_t& c : relative)
      if (c == L'/') c = L'\\';

    // Refused before anything of the entry is written: a path outside the
    // folder, a file name whose staged copy could not exist, and a name
    // that collides with the manifest or with a staged copy of this run.
    std::optional<std::wstring> destination = ResolveInside(folder, guard, relative);
    if (!destination || FileNameOf(*destination).size() > kLongestFileName)
      throw InstallFailed(DamagedSentence());
    std::wstring key = CaseKey(*destination);
    if (writtenKeys.TakesKeptName(key) || writtenKeys.StagedMeetsWritten(key + L".NEW"))
      throw InstallFailed(DamagedSentence());
    // A name that may hold a short name is judged by the file it reaches
    // too, when that file exists, and so is its staged copy: "X~AB.new" may
    // be the short name of a file just written, which staging would empty
    // and then move away.
    const bool mayBeShort = relative.find(L'~') != std::wstring::npos;
    const std::wstring staged = *destination + L".new";
    if (mayBeShort) {
      std::optional<std::wstring> longKey = longKeys.Of(*destination);
      if (longKey && writtenKeys.TakesKeptName(*longKey)) throw InstallFailed(DamagedSentence());
      std::optional<std::wstring> stagedKey = longKeys.Of(staged);
      if (stagedKey && writtenKeys.StagedMeetsWritten(*stagedKey))
        throw InstallFailed(DamagedSentence());
    }
    Win32::CreateFolderWithParents(Win32::ParentFolder(*destination));
    {
      Zip::EntryContent content(source, entry);
      WriteStaged(staged, content, block);
    }
    SetLastWriteTime(staged, entry);
    ReplaceFile(staged, *destination, relative);

    // Such a name also stands for the file it reached in stale removal.
    if (mayBeShort)
      if (std::optional<std::wstring> longKey = longKeys.Of(*destination))
        writtenKeys.AddAlias(std::move(*longKey));
    writtenKeys.Add(std::move(key));
    written.push_back(std::move(relative));
    Progress.store(UnpackProgress(i, files.size()));
  }

  RemoveStale(previous, folder, guard, writtenKeys, longKeys);
  WriteManifest(manifestPath, written);
  Log(L"Copied " + std::to_wstring(written.size()) + L" files.");
}

void Installer::ReplaceFile(const std::wstring& staged, const std::wstring& destination,
                            const std::wstring& relative) {
  const std::wstring from = Win32::FullPath(staged);
  const std::wstring to = Win32::FullPath(destination);
  const uint32_t attempts = Bounds().ReplaceAttempts;
  for (uint32_t attempt = 1;; ++attempt) {
    std::wstring failure;
    try {
      MoveOnce(from, to);
      return;
    } catch (const IoError& error) {
      failure = error.Message();
    } catch (const AccessDenied& error) {
      failure = error.Message();
    }
    if (attempt < attempts) {
      Pause(Bounds().ReplacePauseMs);
      continue;
    }
    Log(L"Could not replace " + relative + L": " + failure);
    DeleteFileW(from.c_str());  // I/O and access errors ignored; a missing file is no error
    throw InstallFailed(CannotReplaceSentence(relative));
  }
}

}  // namespace Tesserine::Setup
