// Every bound on a wait, every polling period and every pause of the setup
// comes from here, so a test can shorten one and still run the real loop.
#pragma once

#include <cstdint>

namespace Tesserine::Setup {

struct WaitBounds {
  // Stopping the application and the engine.
  uint32_t AppQuitMs = 8000;        // copies of the app may take this long to quit
  uint32_t AppPollMs = 200;
  uint32_t TerminatedExitMs = 5000; // after terminating one copy
  uint32_t StopCommandMs = 10000;   // the engine's stop command
  uint32_t EngineGoneMs = 25000;    // the engine may take this long to go
  uint32_t EnginePollMs = 250;

  // Replacing one installed file.
  uint32_t ReplaceAttempts = 20;
  uint32_t ReplacePauseMs = 250;

  // Programs the setup starts and waits for.
  uint32_t RegisterMs = 60000;          // the app's registration run
  uint32_t RuntimeInstallerMs = 600000; // the runtime's silent installer

  // The runtime download.
  uint32_t DownloadHeadersMs = 1200000;  // up to the final response's headers
  uint32_t DownloadStallMs = 120000;     // one body read that receives nothing
};

// The bounds in force. Tests may change them before the code under test runs.
WaitBounds& Bounds();

// Pauses the calling thread; every sleep of the setup goes through here.
void Pause(uint32_t milliseconds);

// Replaces what Pause does (nullptr restores Sleep). For tests that count or
// skip pauses.
using PauseFunction = void (*)(uint32_t milliseconds);
void SetPauseFunction(PauseFunction function);

// A reading of the monotonic clock (QueryPerformanceCounter).
class Stopwatch {
 public:
  Stopwatch();
  // Whole milliseconds since construction, cut towards zero.
  int64_t ElapsedMs() const;

 private:
  int64_t start_;
};

}  // namespace Tesserine::Setup
