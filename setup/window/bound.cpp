#include "setup/window/bound.h"

#include <atomic>
#include <string>

#include "setup/win32/handles.h"
#include "setup/win32/win32_error.h"

namespace Tesserine::Setup {

void* BindFunction(const wchar_t* library, const char* function) {
  Win32::LastErrorKeeper keep;
  // Never unloaded: the address is used for the rest of the process.
  HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) Win32::ThrowLastError(Win32::Facility::Library, library);
  FARPROC address = GetProcAddress(module, function);
  if (!address) {
    std::wstring name(function, function + std::char_traits<char>::length(function));
    Win32::ThrowLastError(Win32::Facility::Library, std::wstring(library) + L"!" + name);
  }
  return reinterpret_cast<void*>(address);
}

namespace Bound {
namespace {

using TaskDialogIndirectWFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
using SendMessageWFunction = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM);

// Written and read on the main thread only; an address is stored only once
// binding succeeded.
TaskDialogIndirectWFunction boundTaskDialogIndirect = nullptr;
SendMessageWFunction boundSendMessageW = nullptr;
SendMessageFunction sendMessageReplacement = nullptr;
TaskDialogIndirectFunction taskDialogReplacement = nullptr;

}  // namespace

HRESULT TaskDialogIndirect(const TASKDIALOGCONFIG* config, int* pressedButton, int* radioButton,
                           BOOL* verificationFlag) {
  if (taskDialogReplacement)
    return taskDialogReplacement(config, pressedButton, radioButton, verificationFlag);
  if (!boundTaskDialogIndirect) {
    boundTaskDialogIndirect = reinterpret_cast<TaskDialogIndirectWFunction>(
        BindFunction(L"comctl32.dll", "TaskDialogIndirect"));
  }
  return boundTaskDialogIndirect(config, pressedButton, radioButton, verificationFlag);
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (sendMessageReplacement) return sendMessageReplacement(window, message, wParam, lParam);
  if (!boundSendMessageW) {
    boundSendMessageW =
        reinterpret_cast<SendMessageWFunction>(BindFunction(L"user32.dll", "SendMessageW"));
  }
  return boundSendMessageW(window, message, wParam, lParam);
}

void ReplaceSendMessageForTests(SendMessageFunction replacement) {
  sendMessageReplacement = replacement;
}

void ReplaceTaskDialogIndirectForTests(TaskDialogIndirectFunction replacement) {
  taskDialogReplacement = replacement;
}

}  // namespace Bound
}  // namespace Tesserine::Setup
