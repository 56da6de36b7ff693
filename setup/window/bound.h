// The two Windows entry points the setup window uses, bound on first call.
// comctl32 is loaded from the system folder only; the application manifest's
// Common Controls 6.0 dependency makes that the version with task dialogs.
#pragma once

#include <windows.h>
#include <commctrl.h>

namespace Tesserine::Setup {

namespace Bound {

// Both pass the Windows function's result back unchanged. A failed binding
// raises, and the next call tries again.
HRESULT TaskDialogIndirect(const TASKDIALOGCONFIG* config, int* pressedButton,
                           int* radioButton, BOOL* verificationFlag);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Tests only: route the calls to a replacement (nullptr restores Windows).
using SendMessageFunction = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
void ReplaceSendMessageForTests(SendMessageFunction replacement);
using TaskDialogIndirectFunction = HRESULT (*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
void ReplaceTaskDialogIndirectForTests(TaskDialogIndirectFunction replacement);

}  // namespace Bound
}  // namespace Tesserine::Setup
