// Stand-in for the display-splitting engine quorvane.exe. It shows no window.
//   (no argument)  runs until a copy is started with "stop"
//   stop           makes the running copy end, waits up to 5 s for it to go,
//                  then ends: 0 when it went or none ran, 1 otherwise
// The copies meet through two names of their own: the running copy holds
// the mutex "Quorvane_Running" and waits on the event "Quorvane_Stop".
// Behaviour keys (see behaviour.h):
//   stop=listen|ignore   ignore: the running copy never stops
//   record=1             records each start in quorvane.calls (a running
//                        copy once it listens)
#include <windows.h>

#include <string>

#include "standins/common/behaviour.h"

using Tesserine::Standins::Behaviour;
using Tesserine::Standins::kMisbehaveMs;

namespace {

constexpr wchar_t kStopEvent[] = L"Quorvane_Stop";
constexpr wchar_t kRunningMutex[] = L"Quorvane_Running";
constexpr DWORD kStopWaitMs = 5000;

int Stop() {
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, kStopEvent);
  if (!event) return 0;  // nothing runs
  HANDLE running = OpenMutexW(SYNCHRONIZE, FALSE, kRunningMutex);
  SetEvent(event);
  CloseHandle(event);
  if (!running) return 0;
  DWORD waited = WaitForSingleObject(running, kStopWaitMs);
  CloseHandle(running);
  return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED ? 0 : 1;
}

int Run(const Behaviour& behaviour) {
  HANDLE running = CreateMutexW(nullptr, TRUE, kRunningMutex);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, kStopEvent);
  if (!running || !event) return 2;
  behaviour.Record();  // once listening, so a recorded start is a ready one
  if (behaviour.Get("stop", "listen") == "ignore") {
    Sleep(kMisbehaveMs);
  } else {
    WaitForSingleObject(event, INFINITE);
  }
  ReleaseMutex(running);
  CloseHandle(running);
  CloseHandle(event);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Behaviour behaviour;
  if (argc >= 2 && std::wstring(argv[1]) == L"stop") {
    behaviour.Record();
    return Stop();
  }
  return Run(behaviour);
}
