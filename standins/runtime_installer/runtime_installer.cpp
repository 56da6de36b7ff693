// Stand-in for the runtime vendor's installer. Run with exactly
// "/install /quiet /norestart", it makes the two runtime folders with a
// version-10 folder each under Program Files\dotnet\shared and exits with
// the code the test chose. The test chooses through the environment, which
// the setup passes on unchanged:
//   TESSERINE_STANDIN_RUNTIME_EXIT     exit code, decimal, may be negative (default 0)
//   TESSERINE_STANDIN_RUNTIME_FOLDERS  "both" (default), "netcore" (only the first), "none"
//   TESSERINE_STANDIN_RUNTIME_HANG_MS  first wait this long (bounded, at most 10 minutes)
// It also writes the command line it got to Program Files\dotnet\standin-command-line.txt.
// Any other command line: exit code 87, nothing made.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cwchar>
#include <string>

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

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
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
