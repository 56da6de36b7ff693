/*
 * Forwards two Windows calls to addresses looked up at run time. Each wrapper tries its test
 * replacement first, then the cached address, and does the lookup when that cache is still null.
 */
#include "setup/window/bound.h"

#include "setup/win32/system_library.h"

namespace Tesserine::Setup {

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
  // An error raised by the binding leaves before the assignment, so the pointer stays null and a
  // later call comes through here again.
  if (!boundTaskDialogIndirect) {
    boundTaskDialogIndirect = reinterpret_cast<TaskDialogIndirectWFunction>(
        Win32::BindSystemFunction(L"comctl32.dll", "TaskDialogIndirect"));
  }
  return boundTaskDialogIndirect(config, pressedButton, radioButton, verificationFlag);
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (sendMessageReplacement) return sendMessageReplacement(window, message, wParam, lParam);
  if (!boundSendMessageW) {
    boundSendMessageW =
        reinterpret_cast<SendMessageWFunction>(Win32::BindSystemFunction(L"user32.dll", "SendMessageW"));
  }
  // Returns after the window has handled the message, so a caller may pass the address of a local
  // string in lParam.
  return boundSendMessageW(window, message, wParam, lParam);
}

void ReplaceSendMessageForTests(SendMessageFunction replacement) {
  // The bound address is left alone, so after nullptr the next call uses it, or binds it then.
  sendMessageReplacement = replacement;
}

void ReplaceTaskDialogIndirectForTests(TaskDialogIndirectFunction replacement) {
  taskDialogReplacement = replacement;
}

}  // namespace Bound
}  // namespace Tesserine::Setup
