// What tests tell a stand-in to do: "key=value" lines in a file named like
// the stand-in's executable with ".behaviour" in place of ".exe", beside it.
// The setup never writes or reads this file; without it a stand-in behaves
// as the real program is expected to.
#pragma once

#include <windows.h>

#include <fstream>
#include <map>
#include <string>

namespace Tesserine::Standins {

inline std::wstring OwnPath() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// The stand-in's own path with its ".exe" replaced by `extension`.
inline std::wstring BesideSelf(const wchar_t* extension) {
  std::wstring path = OwnPath();
  size_t dot = path.find_last_of(L'.');
  if (dot != std::wstring::npos && path.find_last_of(L'\\') < dot) path.resize(dot);
  return path + extension;
}

class Behaviour {
 public:
  Behaviour() {
    std::ifstream in(BesideSelf(L".behaviour").c_str());
    for (std::string line; std::getline(in, line);) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      size_t equals = line.find('=');
      if (equals != std::string::npos) values_[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }

  std::string Get(const std::string& key, const std::string& otherwise) const {
    auto found = values_.find(key);
    return found == values_.end() ? otherwise : found->second;
  }

  // With "record=1", appends the command line and the current folder, as
  // UTF-8 "<command line>\t<current folder>\r\n", to the ".calls" file.
  void Record() const {
    if (Get("record", "0") != "1") return;
    std::wstring folder(32768, L'\0');
    folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    std::wstring line = std::wstring(GetCommandLineW()) + L"\t" + folder + L"\r\n";
    int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                   nullptr, 0, nullptr, nullptr);
    std::string bytes(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(),
                        size, nullptr, nullptr);
    std::ofstream out(BesideSelf(L".calls").c_str(), std::ios::binary | std::ios::app);
    out << bytes;
  }

 private:
  std::map<std::string, std::string> values_;
};

// How long a stand-in told to misbehave stays before it ends by itself, so
// a forgotten one never lingers.
inline constexpr DWORD kMisbehaveMs = 300000;

}  // namespace Tesserine::Standins
