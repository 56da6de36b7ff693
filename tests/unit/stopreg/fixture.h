// Real processes for the tests: install folders holding copies of the
// stand-ins, started the way the setup starts programs, and what the log
// received meanwhile.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/core/installer.h"
#include "setup/core/waits.h"
#include "setup/core/text.h"
#include "setup/win32/handles.h"
#include "tests/support/files.h"

namespace Tesserine::Setup::Testing {

// "Z:\..." for a Linux path of the build tree.
std::wstring FromBuildTree(const char* linuxPath);
std::wstring StandinApp();
std::wstring StandinEngine();

// Reads a whole file as UTF-8 text ("" when it is missing).

// Counts the pauses the code under test takes (and still pauses).
struct PauseCounter {
  PauseCounter();
  ~PauseCounter();
  static int Count();
};

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A fresh folder C:\<name><n> (may hold blanks); removed at the end.
  std::wstring NewFolder(const std::wstring& name);
  // Creates exactly `folder`; removed at the end.
  std::wstring AdoptFolder(const std::wstring& folder);

  // Copies `standin` to `folder`\`relative` and writes its behaviour file
  // ("key=value" lines; none when empty). Returns the copy's path.
  std::wstring Place(const std::wstring& standin, const std::wstring& folder,
                     const std::wstring& relative, const std::string& behaviour = {});

  // Starts `exe` (its behaviour must say record=1) and waits until it has
  // recorded its start, that is until it listens. Ended at TearDown.
  HANDLE StartReady(const std::wstring& exe);

  // The line a recording stand-in writes when started the setup's way:
  // "\"<exe>\" <arguments>\t<the current folder>\r\n".
  static std::string CallLine(const std::wstring& exe, const char* arguments);

  // The ".calls" file of a stand-in copy.
  static std::string CallsOf(const std::wstring& exe);

  // The messages logged since SetUp (without time stamps).
  std::vector<std::string> Logged() const;

  static bool Running(HANDLE process);
  static int32_t ExitCode(HANDLE process);

  Installer installer_;

 private:
  WaitBounds savedBounds_;
  std::streamoff logStart_ = 0;
  std::vector<std::wstring> folders_;
  std::vector<Win32::UniqueHandle> started_;
};

}  // namespace Tesserine::Setup::Testing
