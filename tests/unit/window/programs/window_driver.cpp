// Drives the "Tesserine Setup" dialog from inside the same Wine prefix:
// finds it, prints what it shows and presses its buttons.
//
//   window_driver wait TEXT [MS]  wait until a text of the dialog equals TEXT
//   window_driver dump            print the dialog's texts, buttons and bar
//   window_driver press TEXT      click the button labelled TEXT ("&" ignored)
//   window_driver escape          press Escape in the dialog
//   window_driver close           the close box (SC_CLOSE)
//   window_driver signal NAME     set the named event NAME
//   window_driver running NAME    print how many processes have the image NAME
//   window_driver rect            print "rect X Y WIDTH HEIGHT" of the dialog
//
// Output, one item a line in UTF-8, line feeds in texts written as "\n":
//   static TEXT | button TEXT enabled|disabled | progress N
// Exit code 0; 2 when there is no dialog (or TEXT never showed); 1 on misuse.
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Child {
  std::wstring kind;
  std::wstring text;
  HWND window;
};

std::wstring TextOf(HWND window) {
  int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  int got = GetWindowTextW(window, text.data(), length + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

BOOL CALLBACK Collect(HWND window, LPARAM list) {
  if (!IsWindowVisible(window)) return TRUE;
  std::wstring cls = ClassOf(window);
  std::wstring kind;
  if (_wcsicmp(cls.c_str(), L"Static") == 0) kind = L"static";
  else if (_wcsicmp(cls.c_str(), L"Button") == 0) kind = L"button";
  else if (_wcsicmp(cls.c_str(), L"msctls_progress32") == 0) kind = L"progress";
  else return TRUE;
  reinterpret_cast<std::vector<Child>*>(list)->push_back({kind, TextOf(window), window});
  return TRUE;
}

HWND FindDialog() { return FindWindowW(L"#32770", L"Tesserine Setup"); }

std::vector<Child> Children(HWND dialog) {
  std::vector<Child> children;
  EnumChildWindows(dialog, &Collect, reinterpret_cast<LPARAM>(&children));
  return children;
}

std::wstring Unhotkeyed(const std::wstring& text) {
  std::wstring plain;
  for (wchar_t c : text)
    if (c != L'&') plain += c;
  return plain;
}

void Print(const std::wstring& line) {
  std::wstring escaped;
  for (wchar_t c : line) {
    if (c == L'\n') escaped += L"\\n";
    else if (c == L'\r') escaped += L"\\r";
    else escaped += c;
  }
  escaped += L"\n";
  int bytes = WideCharToMultiByte(CP_UTF8, 0, escaped.c_str(), static_cast<int>(escaped.size()),
                                  nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, escaped.c_str(), static_cast<int>(escaped.size()), out.data(),
                      bytes, nullptr, nullptr);
  fwrite(out.data(), 1, out.size(), stdout);
}

std::wstring ButtonLine(const Child& button) {
  return L"button " + Unhotkeyed(button.text) +
         (IsWindowEnabled(button.window) ? L" enabled" : L" disabled");
}

void Dump(HWND dialog) {
  for (const Child& child : Children(dialog)) {
    if (child.kind == L"progress") {
      auto position = SendMessageW(child.window, PBM_GETPOS, 0, 0);
      Print(L"progress " + std::to_wstring(position));
    } else if (child.kind == L"button") {
      Print(ButtonLine(child));
    } else if (!child.text.empty()) {
      Print(L"static " + child.text);
    }
  }
  fflush(stdout);
}

// The dialog's buttons as Dump prints them, one a line; empty when it has none.
std::wstring Buttons(HWND dialog) {
  std::wstring list;
  for (const Child& child : Children(dialog))
    if (child.kind == L"button") list += ButtonLine(child) + L"\n";
  return list;
}

bool Shows(HWND dialog, const std::wstring& text) {
  for (const Child& child : Children(dialog))
    if (child.kind == L"static" && child.text == text) return true;
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 1;
  std::wstring command = argv[1];

  if (command == L"signal" && argc >= 3) {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
    if (!event) return 2;
    SetEvent(event);
    CloseHandle(event);
    return 0;
  }

  if (command == L"running" && argc >= 3) {
    int count = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
      PROCESSENTRY32W entry{};
      entry.dwSize = sizeof entry;
      for (BOOL more = Process32FirstW(snapshot, &entry); more;
           more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, argv[2]) == 0) ++count;
      }
      CloseHandle(snapshot);
    }
    Print(L"running " + std::to_wstring(count));
    fflush(stdout);
    return 0;
  }

  if (command == L"wait" && argc >= 3) {
    DWORD limit = argc >= 4 ? static_cast<DWORD>(_wtoi(argv[3])) : 30000;
    DWORD start = GetTickCount();
    // A page is built a control at a time: its title can show before its
    // buttons do. It counts as shown once it has buttons and they read the
    // same on two looks in a row.
    std::wstring last_buttons;
    for (;;) {
      HWND dialog = FindDialog();
      std::wstring buttons = dialog && Shows(dialog, argv[2]) ? Buttons(dialog) : L"";
      if (!buttons.empty() && buttons == last_buttons) {
        Dump(dialog);
        return 0;
      }
      last_buttons = buttons;
      if (GetTickCount() - start > limit) {
        if (dialog) Dump(dialog);
        return 2;
      }
      Sleep(100);
    }
  }

  HWND dialog = FindDialog();
  if (!dialog) return 2;
  if (command == L"dump") {
    Dump(dialog);
    return 0;
  }
  if (command == L"press" && argc >= 3) {
    for (const Child& child : Children(dialog)) {
      if (child.kind == L"button" && Unhotkeyed(child.text) == argv[2]) {
        PostMessageW(child.window, BM_CLICK, 0, 0);
        return 0;
      }
    }
    return 2;
  }
  if (command == L"rect") {
    RECT r;
    GetWindowRect(dialog, &r);
    Print(L"rect " + std::to_wstring(r.left) + L" " + std::to_wstring(r.top) + L" " +
          std::to_wstring(r.right - r.left) + L" " + std::to_wstring(r.bottom - r.top));
    fflush(stdout);
    return 0;
  }
  if (command == L"escape") {
    PostMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(dialog, WM_KEYUP, VK_ESCAPE, 0);
    return 0;
  }
  if (command == L"close") {
    PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    return 0;
  }
  return 1;
}
