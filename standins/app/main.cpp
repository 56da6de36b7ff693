// Stand-in for the installed app Tesserine.exe. It shows no window.
//   --register   ends with exit code 0 (the app has added itself to Windows)
//   otherwise    creates the manual-reset event "Tesserine_Exit", runs until
//                it is signalled, then ends with 0
// Behaviour keys (see behaviour.h):
//   register=<code>|crash|hang   what --register does
//   exit-event=listen|ignore|none
//                ignore: creates the event but never quits on it
//                none:   creates no event at all
//   record=1     records each start in Tesserine.calls (a listening copy
//                once its event exists)
#include <windows.h>

#include <string>

#include "standins/common/behaviour.h"

using Tesserine::Standins::Behaviour;
using Tesserine::Standins::kMisbehaveMs;

namespace {

int Register(const Behaviour& behaviour) {
  std::string what = behaviour.Get("register", "0");
  if (what == "hang") {
    Sleep(kMisbehaveMs);
    return 0;
  }
  if (what == "crash") {
    volatile int* nowhere = nullptr;
    *nowhere = 1;  // an access violation: ends with 0xC0000005
    return 0;
  }
  return std::stoi(what);
}

int Run(const Behaviour& behaviour) {
  std::string exitEvent = behaviour.Get("exit-event", "listen");
  if (exitEvent == "none") {
    behaviour.Record();
    Sleep(kMisbehaveMs);
    return 0;
  }
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, L"Tesserine_Exit");
  if (!event) return 2;
  behaviour.Record();  // once listening, so a recorded start is a ready one
  if (exitEvent == "ignore") {
    Sleep(kMisbehaveMs);
  } else {
    WaitForSingleObject(event, INFINITE);
  }
  CloseHandle(event);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Behaviour behaviour;
  if (argc >= 2 && std::wstring(argv[1]) == L"--register") {
    behaviour.Record();
    return Register(behaviour);
  }
  return Run(behaviour);
}
