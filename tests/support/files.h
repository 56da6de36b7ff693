// Reading a whole file in a test; empty when it cannot be opened.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace Tesserine::Setup::Testing {

inline std::string ReadFileText(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace Tesserine::Setup::Testing
