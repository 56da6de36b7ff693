// The setup window around a stand-in install that a test paces, so the
// installing page can be watched for as long as the test needs.
//
//   window_harness [--fail] [--runtime-missing] [setup switches...]
//
// The stand-in install moves the progress from 5 to 60 in steps of 5 with
// status "Copying files", then waits (up to a minute) for the named event
// "TesserineHarness_Finish", sets 100 and "Done" and ends; with --fail it
// then stores a failure sentence instead. Open logs "Harness: open" instead
// of starting anything. The exit code is Main's.
#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "setup/core/installer.h"
#include "setup/core/program.h"
#include "setup/core/system_facts.h"
#include "setup/window/dialog.h"

using namespace Tesserine::Setup;

namespace {

bool fail = false;
bool runtimeMissing = false;
HANDLE finish = nullptr;

void PacedInstall() noexcept {
  Installer& installer = Program::State().TheInstaller;
  Installer::Log(L"Harness: install starts");
  for (int progress = 5; progress <= 60; progress += 5) {
    installer.Progress.store(progress);
    installer.Status.Set(progress < 30 ? L"Closing Tesserine" : L"Copying files");
    Sleep(500);  // slow enough that a test sees several steps on a busy machine
  }
  WaitForSingleObject(finish, 60000);
  installer.Progress.store(100);
  installer.Status.Set(L"Done");
  if (fail) Program::State().Error = L"The stand-in install failed. Run setup again.";
  Installer::Log(L"Harness: install ends");
}

bool RuntimeInstalled() { return !runtimeMissing; }
void Open() noexcept { Installer::Log(L"Harness: open"); }

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::vector<std::wstring> arguments = SplitCommandLine(GetCommandLineW());
  arguments.erase(arguments.begin());
  std::vector<std::wstring> switches;
  for (const std::wstring& argument : arguments) {
    if (argument == L"--fail") fail = true;
    else if (argument == L"--runtime-missing") runtimeMissing = true;
    else switches.push_back(argument);
  }
  finish = CreateEventW(nullptr, TRUE, FALSE, L"TesserineHarness_Finish");
  WindowSeams().WorkerBody = &PacedInstall;
  WindowSeams().IsRuntimeInstalled = &RuntimeInstalled;
  WindowSeams().LaunchApp = &Open;
  return Program::Main(switches);
}
