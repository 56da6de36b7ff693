// The one install state of the process and the install steps that act on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "setup/win32/handles.h"

namespace Tesserine::Setup {

namespace Zip {
class Source;
}

// A text that one thread replaces whole while another reads it: a reader
// gets either the previous complete text or the new one, never a mixture,
// because a new text is built apart and swapped in with one atomic store.
class PublishedText {
 public:
  explicit PublishedText(std::wstring initial)
      : text_(std::make_shared<const std::wstring>(std::move(initial))) {}
  PublishedText(const PublishedText&) = delete;
  PublishedText& operator=(const PublishedText&) = delete;

  void Set(std::wstring text) {
    text_.store(std::make_shared<const std::wstring>(std::move(text)), std::memory_order_release);
  }
  std::wstring Get() const { return *text_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::shared_ptr<const std::wstring>> text_;
};

class Installer final {
 public:
  // TargetDir: the Program Files folder joined with "Tesserine"; Status
  // "Getting ready"; Progress 0; Register and InstallRuntime on.
  Installer();
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  // Final before Run starts; written only by Main on the main thread.
  std::wstring TargetDir;
  bool Register = true;
  bool InstallRuntime = true;

  // Written by the thread that runs the install, read by the window's timer.
  PublishedText Status{L"Getting ready"};
  std::atomic<int32_t> Progress{0};

  // The log file: the temporary folder joined with "TesserineSetup.log",
  // worked out on first use and fixed from then on.
  static const std::wstring& LogPath();

  // Appends one time-stamped line to the log. I/O and access errors while
  // writing are dropped: an unwritable log never stops the install.
  static void Log(std::wstring_view message);

  // The install sequence. Raises the first error a step raises.
  void Run();

  // major.minor.build of the executable's version resource, or "1.0.0".
  static std::wstring SetupVersion();

  // TargetDir joined with "Tesserine.exe".
  std::wstring AppExePath() const;

  // Raises InstallFailed on a machine that is not x64 or runs a Windows
  // build below 22000.
  static void CheckSystem();

  // --- Stopping what runs from the install folder (setup/payload) ---
  std::vector<uint32_t> FindProcesses(std::wstring_view processName) const;
  void CloseRunningApp();
  void StopEngine();

  // --- Unpacking the payload (setup/payload) ---
  void ExtractPayload();
  // The unpacking itself: ExtractPayload() passes its own "payload"
  // resource, tests pass fixture archives.
  void ExtractPayload(const Zip::Source& archive);
  static void ReplaceFile(const std::wstring& staged, const std::wstring& destination,
                          const std::wstring& relative);

  // --- Registration and opening (setup/payload) ---
  void RegisterApp();
  void LaunchApp() noexcept;

  // --- Runtime provisioning (setup/runtime) ---
  static bool IsRuntimeInstalled();
  static bool HasRuntimeFolder(const std::wstring& folder);
  void EnsureRuntime();
  void Download(const std::wstring& link, const std::wstring& path, int32_t fromPercent,
                int32_t toPercent);
  // Download that hands the file back open instead of closing it: created
  // new at `path` once the response is accepted (Runtime::CreateOutputFile),
  // written through this one handle, so the caller can hold it on without
  // opening the name again.
  Win32::UniqueFile DownloadKeepingFile(const std::wstring& link, const std::wstring& path,
                                        int32_t fromPercent, int32_t toPercent);
  // The signature check of a file the caller holds open for reading: the
  // trust provider reads through `held`, so `path` is never opened again.
  static bool VerifySignedByMicrosoft(const std::wstring& path, void* held) noexcept;
  bool CheckRuntimeDownload() noexcept;

 private:
  // Writes Progress, then Status, then logs the status text.
  void Announce(int32_t progress, std::wstring status);
};

}  // namespace Tesserine::Setup
