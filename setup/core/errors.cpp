/*
 * Puts together the texts of the setup's errors. An error's own text is built from its kind,
 * message and wrapped text, and the two free functions take any std::exception, testing for
 * SetupError first.
 */
#include "setup/core/errors.h"

#include "setup/core/text.h"

namespace Tesserine::Setup {

SetupError::SetupError(std::wstring message, std::wstring inner)
    : message_(std::move(message)), inner_(std::move(inner)) {}

std::wstring SetupError::FullText() const {
  std::wstring text(Kind());
  if (!message_.empty()) {
    text += L": ";
    text += message_;
  }
  if (!inner_.empty()) {
    text += L" ---> ";
    text += inner_;
  }
  return text;
}

const char* SetupError::what() const noexcept {
  try {
    // Built on the first call and kept in the object, so the returned pointer stays valid after
    // this function ends.
    if (what_.empty()) what_ = Utf8FromUtf16(FullText());
    return what_.c_str();
  } catch (...) {
    return "SetupError";
  }
}

std::wstring FullTextOf(const std::exception& error) {
  if (auto* own = dynamic_cast<const SetupError*>(&error)) return own->FullText();
  std::wstring text = L"Exception";
  std::wstring detail = Utf16FromUtf8(error.what());
  if (!detail.empty()) text += L": " + detail;
  return text;
}

std::wstring MessageOf(const std::exception& error) {
  if (auto* own = dynamic_cast<const SetupError*>(&error)) return own->Message();
  return Utf16FromUtf8(error.what());
}

}  // namespace Tesserine::Setup
