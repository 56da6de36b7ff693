// Stand-in for the runtime vendor's installer. Run with exactly
// "/install /quiet /norestart", it makes the two runtime folders with a
// version-10 folder each under Program Files\dotnet\shared and exits with
// the code the test chose. The test chooses through the environment, which
// the setup passes on unchanged:
//   TESSERINE_STANDIN_RUNTIME_EXIT     exit code, decimal, may be negative (default 0)
//   TESSERINE_STANDIN_RUNTIME_FOLDERS  "both" (default), "netcore" (only the first), "none"
//   TESSERINE_STANDIN_RUNTIME_HANG_MS  first wait this long (bounded, at most 10 minutes)
//   TESSERINE_STANDIN_RUNTIME_PROBE    a file to which each start appends "started: " and
//                                      its own path, then the report below on its own folder
// It also writes the command line it got to Program Files\dotnet\standin-command-line.txt.
//
// Run as "/probe FOLDER NAME OUT", it plays another program of the same user
// instead, and writes to OUT what that program can do:
//   list: the names in FOLDER, sorted, joined by ","
//   rename: 0 when FOLDER could be renamed (it is renamed back), else the error
//   write: 0 when FOLDER\NAME could be opened for writing, else the error
// Any other command line: exit code 87, nothing made.
#include <windows.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::wstring Env(const wchar_t* name) {
  wchar_t value[256];
  DWORD length = GetEnvironmentVariableW(name, value, 256);
  return length && length < 256 ? std::wstring(value, length) : std::wstring();
}

std::wstring ProgramFiles() {
  wchar_t* raw = nullptr;
  std::wstring path;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &raw))) path = raw;
  CoTaskMemFree(raw);
  return path;
}

void MakeFolder(const std::wstring& path) { CreateDirectoryW(path.c_str(), nullptr); }

// The arguments after the program's own (quoted) path.
std::wstring Arguments() {
  const wchar_t* line = GetCommandLineW();
  if (*line == L'"') {
    line = std::wcschr(line + 1, L'"');
    line = line ? line + 1 : L"";
  } else {
    while (*line && *line != L' ') ++line;
  }
  while (*line == L' ') ++line;
  return line;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::string Report(const std::wstring& folder, const std::wstring& name) {
  // Listed as Windows' own FindFirstFileExW opens a folder, sharing
  // everything (this Wine's FindFirstFileW shares no deleting, so it cannot
  // list a folder that another program holds open for deleting).
  std::vector<std::wstring> names;
  HANDLE listed = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (listed != INVALID_HANDLE_VALUE) {
    std::vector<uint64_t> buffer(8192);
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(listed, kind, buffer.data(),
                                        static_cast<DWORD>(buffer.size() * sizeof(uint64_t)))) {
      kind = FileIdBothDirectoryInfo;
      auto* record = reinterpret_cast<const char*>(buffer.data());
      for (;;) {
        auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(record);
        std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L"..") names.push_back(name);
        if (!entry->NextEntryOffset) break;
        record += entry->NextEntryOffset;
      }
    }
    CloseHandle(listed);
  }
  std::sort(names.begin(), names.end());
  std::wstring list;
  for (const std::wstring& entry : names) list += (list.empty() ? L"" : L",") + entry;

  std::wstring moved = folder + L"-moved";
  DWORD renamed = MoveFileExW(folder.c_str(), moved.c_str(), 0) ? 0 : GetLastError();
  if (renamed == 0) MoveFileExW(moved.c_str(), folder.c_str(), 0);

  HANDLE writer = CreateFileW((folder + L"\\" + name).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  DWORD written = writer != INVALID_HANDLE_VALUE ? 0 : GetLastError();
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  return "list: " + Narrow(list) + "\r\nrename: " + std::to_string(renamed) + "\r\nwrite: " +
         std::to_string(written) + "\r\n";
}

void Append(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv && argc == 5 && std::wstring(argv[1]) == L"/probe") {
    Append(argv[4], Report(argv[2], argv[3]));
    return 0;
  }

  std::wstring root = ProgramFiles() + L"\\dotnet";
  MakeFolder(root);
  if (HANDLE file = CreateFileW((root + L"\\standin-command-line.txt").c_str(), GENERIC_WRITE, 0,
                                nullptr, CREATE_ALWAYS, 0, nullptr);
      file != INVALID_HANDLE_VALUE) {
    std::wstring line = GetCommandLineW();
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written,
              nullptr);
    CloseHandle(file);
  }
  if (Arguments() != L"/install /quiet /norestart") return 87;

  std::wstring probe = Env(L"TESSERINE_STANDIN_RUNTIME_PROBE");
  if (!probe.empty()) {
    wchar_t own[MAX_PATH];
    std::wstring self(own, GetModuleFileNameW(nullptr, own, MAX_PATH));
    size_t cut = self.find_last_of(L'\\');
    Append(probe, "started: " + Narrow(self) + "\r\n" +
                      Report(self.substr(0, cut), self.substr(cut + 1)));
  }

  std::wstring hang = Env(L"TESSERINE_STANDIN_RUNTIME_HANG_MS");
  if (!hang.empty()) {
    unsigned long ms = std::wcstoul(hang.c_str(), nullptr, 10);
    Sleep(ms > 600000 ? 600000 : static_cast<DWORD>(ms));
  }

  std::wstring folders = Env(L"TESSERINE_STANDIN_RUNTIME_FOLDERS");
  if (folders != L"none") {
    MakeFolder(root + L"\\shared");
    MakeFolder(root + L"\\shared\\Microsoft.NETCore.App");
    MakeFolder(root + L"\\shared\\Microsoft.NETCore.App\\10.0.1");
    if (folders != L"netcore") {
      MakeFolder(root + L"\\shared\\Microsoft.WindowsDesktop.App");
      MakeFolder(root + L"\\shared\\Microsoft.WindowsDesktop.App\\10.0.1");
    }
  }
  std::wstring code = Env(L"TESSERINE_STANDIN_RUNTIME_EXIT");
  return code.empty() ? 0 : static_cast<int>(std::wcstol(code.c_str(), nullptr, 10));
}
