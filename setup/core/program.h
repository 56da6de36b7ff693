// Process entry, the switches and the top-level failure handling.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "setup/core/installer.h"

namespace Tesserine::Setup {

// The thread that runs the install in window mode (setup/window).
class WorkerThread;

// The process-wide state. It is set up once, before Main reads the first
// switch, and lives until the process ends.
struct ProgramState {
  Installer TheInstaller;

  // Window state; only the main thread touches these.
  int32_t Page = 0;  // 0 welcome, 1 installing, 2 installed, 3 failed
  bool ShowOpenButton = true;
  int32_t LastProgress = -1;
  std::wstring LastStatus;
  // Started on Install, forgotten once found ended.
  std::shared_ptr<WorkerThread> Worker;
  // Set when the installing page has arrived in the dialog.
  bool InstallingPageShown = false;

  // The sentence for the failed page. Written at most once, by RunSafely on
  // the thread that runs the install; read by the main thread only after it
  // has seen that thread end.
  std::optional<std::wstring> Error;

  // Set when a /DIR= value could not be made a folder: the install then
  // fails with this sentence before anything is done.
  std::optional<std::wstring> UnusableDir;
};

// What a run does once the switches are read.
enum class RunMode { Window, Quiet, CheckRuntime };

class Program final {
 public:
  Program() = delete;

  // `arguments` excludes the program's own name. The result is the exit code.
  static int Main(const std::vector<std::wstring>& arguments);

  // Reads the switches left to right into the state and says what the run
  // does. Stops at /CHECKRUNTIME; ignores what it doesn't know.
  static RunMode ReadSwitches(const std::vector<std::wstring>& arguments);

  // Runs the install and turns any failure into a log line and the stored
  // sentence. Never lets an error out.
  static void RunSafely() noexcept;

  // The state, set up on first use.
  static ProgramState& State();

  // A fresh state, as at process start. Tests only: a real process runs
  // Main once.
  static void ResetStateForTests();
};

}  // namespace Tesserine::Setup
