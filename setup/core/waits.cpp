/*
 * Gives the setup one shared set of wait bounds, a pause tests can swap out, and elapsed time from
 * the performance counter.
 */
#include "setup/core/waits.h"

#include <windows.h>

#include <atomic>

namespace Tesserine::Setup {
namespace {

std::atomic<PauseFunction> g_pause{nullptr};

int64_t Counter() {
  LARGE_INTEGER value;
  QueryPerformanceCounter(&value);
  return value.QuadPart;
}

int64_t Frequency() {
  static const int64_t frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return value.QuadPart;
  }();
  return frequency;
}

}  // namespace

WaitBounds& Bounds() {
  static WaitBounds bounds;
  return bounds;
}

void Pause(uint32_t milliseconds) {
  if (PauseFunction function = g_pause.load()) {
    function(milliseconds);
  } else {
    Sleep(milliseconds);
  }
}

void SetPauseFunction(PauseFunction function) { g_pause.store(function); }

Stopwatch::Stopwatch() : start_(Counter()) {}

int64_t Stopwatch::ElapsedMs() const {
  int64_t ticks = Counter() - start_;
  // Whole seconds and the rest are converted apart, so a large tick count isn't multiplied by
  // 1000: at 10,000,000 ticks a second, 25,000,000 ticks give 2000 + 500 = 2500.
  return ticks / Frequency() * 1000 + (ticks % Frequency()) * 1000 / Frequency();
}

}  // namespace Tesserine::Setup
