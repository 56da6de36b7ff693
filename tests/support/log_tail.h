// Reading back what the setup logged during a test: the log's size before
// the code under test runs, then the messages (without time stamps) it
// appended since.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "setup/core/installer.h"

namespace Tesserine::Setup::Testing {

inline std::streamoff LogSize() {
  std::ifstream in(Installer::LogPath().c_str(), std::ios::binary | std::ios::ate);
  return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

// UTF-8 messages of the entries after `offset`, one per physical line.
inline std::vector<std::string> LogMessagesFrom(std::streamoff offset) {
  constexpr size_t kStampLength = 21;  // "yyyy-MM-dd HH:mm:ss  "
  std::ifstream in(Installer::LogPath().c_str(), std::ios::binary);
  in.seekg(offset);
  std::vector<std::string> messages;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    messages.push_back(line.size() >= kStampLength ? line.substr(kStampLength) : line);
  }
  return messages;
}

}  // namespace Tesserine::Setup::Testing
