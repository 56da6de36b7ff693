// The process entry: narrow the DLL search to the system folder, join a
// single-threaded apartment, split the command line and hand off to Main.
#include <windows.h>
#include <objbase.h>

#include "setup/core/program.h"
#include "setup/core/system_facts.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // The setup runs elevated from a download folder: no library is ever
  // loaded from beside the executable or from the current folder.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  std::vector<std::wstring> arguments = Tesserine::Setup::SplitCommandLine(GetCommandLineW());
  arguments.erase(arguments.begin());
  try {
    return Tesserine::Setup::Program::Main(arguments);
  } catch (...) {
    return 1;  // never end abnormally
  }
}
