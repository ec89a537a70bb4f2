// window_texts TITLE: prints, for each top-level window titled TITLE, a line
// "window CLASS" and a line "text TEXT" per child window (UTF-8), as the system
// gives them to another process.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

namespace {

void print_utf8(const wchar_t* prefix, const std::wstring& text) {
  const std::wstring line = prefix + text + L"\n";
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), size, nullptr, nullptr);
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

BOOL CALLBACK print_child(HWND child, LPARAM) {
  wchar_t text[4096];
  const int n = GetWindowTextW(child, text, 4096);
  print_utf8(L"text ", std::wstring(text, n > 0 ? static_cast<std::size_t>(n) : 0));
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  _setmode(_fileno(stdout), _O_BINARY);  // the lines as printed, no carriage returns
  for (HWND window = FindWindowExW(nullptr, nullptr, nullptr, argv[1]); window != nullptr;
       window = FindWindowExW(nullptr, window, nullptr, argv[1])) {
    wchar_t name[256];
    GetClassNameW(window, name, 256);
    print_utf8(L"window ", name);
    EnumChildWindows(window, print_child, 0);
  }
  std::fflush(stdout);
  return 0;
}
