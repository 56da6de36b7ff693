#include "fixture.h"

#include <atomic>
#include <filesystem>
#include <fstream>

#include "setup/core/waits.h"
#include "setup/win32/process.h"
#include "tests/support/log_tail.h"

namespace Tesserine::Setup::Testing {

using Testing::LogMessagesFrom;
using Testing::LogSize;
namespace {

std::atomic<int> g_pauses{0};

// Still sleeps for the full time, so loops that wait for a real process keep their pace while they
// are counted.
void CountingPause(uint32_t milliseconds) {
  ++g_pauses;
  Sleep(milliseconds);
}

}  // namespace

// Each byte becomes one wide character, so the build path has to be plain ASCII.
std::wstring FromBuildTree(const char* linuxPath) {
  std::wstring path = L"Z:";
  for (const char* c = linuxPath; *c; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
  return path;
}
std::wstring StandinApp() { return FromBuildTree(TESSERINE_STANDIN_APP); }
std::wstring StandinEngine() { return FromBuildTree(TESSERINE_STANDIN_ENGINE); }

PauseCounter::PauseCounter() {
  // Reset before the hook goes in, so the count covers this object's lifetime alone.
  g_pauses = 0;
  SetPauseFunction(CountingPause);
}
PauseCounter::~PauseCounter() { SetPauseFunction(nullptr); }
int PauseCounter::Count() { return g_pauses.load(); }

void ProcessTest::SetUp() {
  savedBounds_ = Bounds();
  logStart_ = LogSize();
}

void ProcessTest::TearDown() {
  // TerminateProcess returns before the process is gone, so each one is waited for, up to 5
  // seconds.
  for (auto& process : started_) {
    TerminateProcess(process.get(), 0);
    WaitForSingleObject(process.get(), 5000);
  }
  started_.clear();
  // Also whatever the code under test started there and left running.
  for (const auto& folder : folders_) {
    // An Installer aimed at the test's folder does the search, so this uses the FindProcesses
    // under test with its own TargetDir.
    Installer inFolder;
    inFolder.TargetDir = folder;
    for (const wchar_t* name : {L"Tesserine", L"quorvane"}) {
      for (uint32_t id : inFolder.FindProcesses(name)) {
        // The process may have ended since it was listed; the handle is then empty and is skipped.
        Win32::UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
        if (process && TerminateProcess(process.get(), 0))
          WaitForSingleObject(process.get(), 5000);
      }
    }
  }
  Bounds() = savedBounds_;
  for (const auto& folder : folders_) {
    // A folder that can't be removed does not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
}

std::wstring ProcessTest::NewFolder(const std::wstring& name) {
  // Shared by all tests of the program, so a name is not handed out twice in one run: "Launch" may
  // give C:\Launch1, then C:\Launch2 for the next call.
  static int counter = 0;
  return AdoptFolder(L"C:\\" + name + std::to_wstring(++counter));
}

std::wstring ProcessTest::AdoptFolder(const std::wstring& folder) {
  std::filesystem::create_directories(folder);
  folders_.push_back(folder);
  return folder;
}

std::wstring ProcessTest::Place(const std::wstring& standin, const std::wstring& folder,
                                const std::wstring& relative, const std::string& behaviour) {
  std::filesystem::path target = std::filesystem::path(folder) / relative;
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(standin, target, std::filesystem::copy_options::overwrite_existing);
  if (!behaviour.empty()) {
    std::filesystem::path file = target;
    // Replaces the ending, so Tesserine.exe reads its orders from Tesserine.behaviour beside it.
    file.replace_extension(L".behaviour");
    std::ofstream(file, std::ios::binary) << behaviour;
  }
  return target.wstring();
}

HANDLE ProcessTest::StartReady(const std::wstring& exe) {
  // The list owns the handle. The returned one is borrowed: callers must not close it, and it ends
  // with TearDown.
  started_.push_back(Win32::StartProgram(exe, L"", 0));
  HANDLE process = started_.back().get();
  // The wait ends at the first recorded call, after 20 seconds, or as soon as the process has
  // exited.
  Stopwatch watch;
  while (CallsOf(exe).empty() && watch.ElapsedMs() < 20000 && Running(process)) Sleep(20);
  EXPECT_FALSE(CallsOf(exe).empty()) << "the stand-in never got ready: " << Utf8FromUtf16(exe);
  return process;
}

std::string ProcessTest::CallLine(const std::wstring& exe, const char* arguments) {
  // The expected folder is the test's own current one, which a started program is meant to share.
  wchar_t current[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, current);
  std::string line = "\"";
  line += Utf8FromUtf16(exe);
  line += "\" ";
  line += arguments;
  line += "\t";
  line += Utf8FromUtf16(current);
  line += "\r\n";
  return line;
}

std::string ProcessTest::CallsOf(const std::wstring& exe) {
  std::filesystem::path file(exe);
  file.replace_extension(L".calls");
  return Testing::ReadFileText(file.wstring());
}

std::vector<std::string> ProcessTest::Logged() const { return LogMessagesFrom(logStart_); }

// A process handle is signalled once the process ends, so a time-out on a wait of zero means that
// it still runs.
bool ProcessTest::Running(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

// Meant for a process that has ended: while it runs, Windows reports 259. The cast gives crash
// codes the negative form used in the log.
int32_t ProcessTest::ExitCode(HANDLE process) {
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return static_cast<int32_t>(code);
}

}  // namespace Tesserine::Setup::Testing
