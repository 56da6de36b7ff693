// The setup's error family. Every failure travels as one of these kinds; the
// top-level handler tells InstallFailed (an expected failure with a finished
// sentence for the user) from everything else (an unexpected failure, logged
// with its full text).
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace Tesserine::Setup {

class SetupError : public std::exception {
 public:
  // `inner` is the full text of the error this one wraps, or empty.
  explicit SetupError(std::wstring message, std::wstring inner = {});

  // The kind's name as it appears in the full text, e.g. "IOError".
  virtual std::wstring_view Kind() const noexcept = 0;

  // The message alone, without the kind.
  const std::wstring& Message() const noexcept { return message_; }

  // Kind, ": " and the message when there is one, then the full text of the
  // wrapped error after " ---> ".
  std::wstring FullText() const;

  // UTF-8 of FullText(), for callers that only know std::exception.
  const char* what() const noexcept override;

 private:
  std::wstring message_;
  std::wstring inner_;
  mutable std::string what_;
};

#define TESSERINE_ERROR_KIND(Name, KindText)                           \
  class Name : public SetupError {                                     \
   public:                                                             \
    using SetupError::SetupError;                                      \
    std::wstring_view Kind() const noexcept override { return KindText; } \
  }

// An expected failure; the message is the complete sentence shown to the user.
class InstallFailed final : public SetupError {
 public:
  explicit InstallFailed(std::wstring sentence) : SetupError(std::move(sentence)) {}
  std::wstring_view Kind() const noexcept override { return L"InstallFailed"; }
};

// Errors that carry the Windows error code they came from (0 when none).
class CodedError : public SetupError {
 public:
  CodedError(std::wstring message, uint32_t code, std::wstring inner = {})
      : SetupError(std::move(message), std::move(inner)), code_(code) {}
  uint32_t Code() const noexcept { return code_; }

 private:
  uint32_t code_;
};

#define TESSERINE_CODED_KIND(Name, KindText)                           \
  class Name : public CodedError {                                     \
   public:                                                             \
    using CodedError::CodedError;                                      \
    std::wstring_view Kind() const noexcept override { return KindText; } \
  }

// A file or stream operation failed: missing file or folder, sharing
// violation, full disk, path too long, connection lost while reading, ...
TESSERINE_CODED_KIND(IoError, L"IOError");
// The caller may not do this (Windows' ERROR_ACCESS_DENIED and its kin).
TESSERINE_CODED_KIND(AccessDenied, L"AccessDenied");
// Any other failing Windows call, e.g. while starting a program.
TESSERINE_CODED_KIND(WindowsError, L"WindowsError");
// An operation the state of a process does not allow (it has exited, ...).
TESSERINE_CODED_KIND(ProcessStateError, L"ProcessStateError");
// A request for something that does not exist, e.g. a process id no
// process has any more.
TESSERINE_CODED_KIND(ArgumentError, L"ArgumentError");
// A wait that ran out of time.
TESSERINE_CODED_KIND(TimeoutError, L"TimeoutError");
// A library or one of its functions could not be bound.
TESSERINE_CODED_KIND(MissingLibrary, L"MissingLibrary");
TESSERINE_CODED_KIND(MissingFunction, L"MissingFunction");
// Native memory could not be had.
TESSERINE_CODED_KIND(OutOfMemory, L"OutOfMemory");

// Bytes that do not have the form they must have (a damaged archive, ...).
TESSERINE_ERROR_KIND(InvalidData, L"InvalidDataError");

// An HTTP exchange failed; StatusCode() is set when the server answered
// with a status outside 200 to 299.
class HttpRequestError final : public CodedError {
 public:
  HttpRequestError(std::wstring message, uint32_t code,
                   std::optional<int> status = std::nullopt, std::wstring inner = {})
      : CodedError(std::move(message), code, std::move(inner)), status_(status) {}
  std::wstring_view Kind() const noexcept override { return L"HttpRequestError"; }
  std::optional<int> StatusCode() const noexcept { return status_; }

 private:
  std::optional<int> status_;
};

#undef TESSERINE_ERROR_KIND
#undef TESSERINE_CODED_KIND

// The full text of any caught exception: a SetupError's own full text, or
// the C++ runtime's description for anything else (bad_alloc, ...).
std::wstring FullTextOf(const std::exception& error);

// The message alone: a SetupError's message, or the C++ runtime's
// description for anything else.
std::wstring MessageOf(const std::exception& error);

}  // namespace Tesserine::Setup
