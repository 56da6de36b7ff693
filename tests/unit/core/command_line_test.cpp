// Our splitting of the command line against Windows' own CommandLineToArgvW.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "setup/core/system_facts.h"

namespace Tesserine::Setup {
namespace {

std::vector<std::wstring> Reference(const std::wstring& line) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> args(argv, argv + count);
  LocalFree(argv);
  return args;
}

TEST(CommandLine, SplitsLikeCommandLineToArgvW) {
  const wchar_t* lines[] = {
      L"setup.exe",
      L"setup.exe /QUIET /NORUNTIME",
      L"\"C:\\Program Files\\setup.exe\" /quiet",
      L"setup.exe \"/DIR=C:\\a b\"",
      L"setup.exe /DIR=\"C:\\a b\\\"",            // quoted folder ending in a backslash
      L"setup.exe /DIR=\"C:\\a b\\\\\"",
      L"setup.exe a\\\\\\\"b c",                   // 3 backslashes and a quote
      L"setup.exe a\\\\b \\\\\\\\",                 // backslashes not before a quote
      L"setup.exe \"a\"\"b\" c",                   // doubled quote inside quotes
      L"setup.exe \"a\"\"b c\" d",
      L"setup.exe \"a\"\"\"b c",
      L"setup.exe \"\" x",                         // empty argument
      L"setup.exe \t  spaced\t\targs  ",
      L"\"quoted name\"rest a",
      L"setup.exe \"unterminated arg",
      L"setup.exe a\"b\"c\" d",
  };
  for (const wchar_t* line : lines) {
    EXPECT_EQ(SplitCommandLine(line), Reference(line)) << "command line: [" << line << "]";
  }
}

}  // namespace
}  // namespace Tesserine::Setup
