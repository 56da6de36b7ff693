// One owning type per Windows handle kind, each with its empty value built
// in. Closing keeps the thread's last-error value, so a handle released while
// an error is being reported never changes what GetLastError() says.
#pragma once

#include <windows.h>

#include <utility>

struct _CERT_CONTEXT;

namespace Tesserine::Setup::Win32 {

template <typename Traits>
class Unique {
 public:
  using Type = typename Traits::Type;

  Unique() noexcept = default;
  explicit Unique(Type value) noexcept : value_(value) {}
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  Unique(Unique&& other) noexcept : value_(other.release()) {}
  Unique& operator=(Unique&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Unique() { reset(); }

  Type get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return value_ != Traits::Empty(); }

  Type release() noexcept { return std::exchange(value_, Traits::Empty()); }

  void reset(Type value = Traits::Empty()) noexcept {
    Type old = std::exchange(value_, value);
    if (old != Traits::Empty()) {
      DWORD saved = GetLastError();
      Traits::Close(old);
      SetLastError(saved);
    }
  }

  // For out-parameters: releases what is held and hands out the slot.
  Type* put() noexcept {
    reset();
    return &value_;
  }

 private:
  Type value_ = Traits::Empty();
};

struct HandleTraits {  // process, thread, event, token: empty is null
  using Type = HANDLE;
  static Type Empty() noexcept { return nullptr; }
  static void Close(Type h) noexcept { CloseHandle(h); }
};
struct FileTraits {  // CreateFileW: empty is INVALID_HANDLE_VALUE
  using Type = HANDLE;
  static Type Empty() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) noexcept { CloseHandle(h); }
};
struct FindTraits {
  using Type = HANDLE;
  static Type Empty() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) noexcept { FindClose(h); }
};
struct ModuleTraits {
  using Type = HMODULE;
  static Type Empty() noexcept { return nullptr; }
  static void Close(Type h) noexcept { FreeLibrary(h); }
};
struct LocalTraits {
  using Type = HLOCAL;
  static Type Empty() noexcept { return nullptr; }
  static void Close(Type h) noexcept { LocalFree(h); }
};

// Handles of libraries the setup binds at first use (winhttp, crypt32): their
// Close goes through that binding (setup/runtime/runtime_api.cpp). Only code
// that made such a handle, and so bound the library, ever holds one.
struct InternetTraits {  // HINTERNET
  using Type = void*;
  static Type Empty() noexcept { return nullptr; }
  static void Close(Type h) noexcept;
};
struct CertContextTraits {  // PCCERT_CONTEXT
  using Type = const _CERT_CONTEXT*;
  static Type Empty() noexcept { return nullptr; }
  static void Close(Type h) noexcept;
};

using UniqueHandle = Unique<HandleTraits>;
using UniqueFile = Unique<FileTraits>;
using UniqueFind = Unique<FindTraits>;
using UniqueModule = Unique<ModuleTraits>;
using UniqueLocal = Unique<LocalTraits>;
using UniqueInternet = Unique<InternetTraits>;
using UniqueCertContext = Unique<CertContextTraits>;

// Restores the last-error value when it goes out of scope.
class LastErrorKeeper {
 public:
  LastErrorKeeper() noexcept : saved_(GetLastError()) {}
  ~LastErrorKeeper() { SetLastError(saved_); }
  LastErrorKeeper(const LastErrorKeeper&) = delete;
  LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;

 private:
  DWORD saved_;
};

}  // namespace Tesserine::Setup::Win32
