// Installer::Log and Installer::LogPath.
#include <windows.h>

#include <cstdio>
#include <mutex>

#include "setup/core/errors.h"
#include "setup/core/installer.h"
#include "setup/core/log_line.h"
#include "setup/core/text.h"
#include "setup/win32/handles.h"
#include "setup/win32/paths.h"
#include "setup/win32/win32_error.h"

namespace Tesserine::Setup {

std::string FormatLogLine(const LocalTime& t, std::wstring_view message) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d  ", t.Year, t.Month, t.Day,
                t.Hour, t.Minute, t.Second);
  std::string line = stamp;
  line += Utf8FromUtf16(message);
  line += "\r\n";
  return line;
}

const std::wstring& Installer::LogPath() {
  static const std::wstring path = Win32::JoinPath(Win32::TempFolder(), L"TesserineSetup.log");
  return path;
}

namespace {

// One append: open (creating the file, never its folder), write the whole
// line, close. Others may only read while it is open. A link or a file with
// other hard links at the log's name is not written through: the setup runs
// elevated, and the temporary folder may be shared with less trusted code.
void AppendToLog(const std::wstring& path, const std::string& line) {
  Win32::UniqueFile file(CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                     FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
  if (!file) Win32::ThrowLastError(Win32::Facility::File, path);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info))
    Win32::ThrowLastError(Win32::Facility::File, path);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || info.nNumberOfLinks > 1)
    throw AccessDenied(L"The log file is a link (" + path + L")", ERROR_ACCESS_DENIED);
  // Windows refuses to open a read-only file for appending; say so here too,
  // for file systems that let an administrator write it anyway.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
    throw AccessDenied(L"The log file is read-only (" + path + L")", ERROR_ACCESS_DENIED);
  DWORD written = 0;
  if (!WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr))
    Win32::ThrowLastError(Win32::Facility::File, path);
  if (written != line.size()) throw IoError(L"The log line was cut short (" + path + L")", 0);
}

}  // namespace

bool LogTo(const std::wstring& path, std::wstring_view message) {
  // Both the worker and the main thread log. One append at a time inside the
  // process, so neither loses a line to the other's sharing violation.
  static std::mutex appending;
  try {
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::string line = FormatLogLine(
        {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond}, message);
    std::lock_guard<std::mutex> lock(appending);
    AppendToLog(path, line);
    return true;
  } catch (const IoError&) {
    // Dropped: a log that cannot be written never stops the install.
  } catch (const AccessDenied&) {
  }
  return false;
}

void Installer::Log(std::wstring_view message) {
  std::wstring path;
  try {
    path = LogPath();
  } catch (const IoError&) {
    return;  // no temporary folder: the line is dropped
  } catch (const AccessDenied&) {
    return;
  }
  LogTo(path, message);
}

}  // namespace Tesserine::Setup
