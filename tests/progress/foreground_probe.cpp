// The application of the progress window's test, started by the launcher: it
// reports whether a progress window of the launcher is still there and whether
// its own window can become the foreground window, then exits.
//   launcher_window=<0|1>
//   foreground=<0|1>
#include <windows.h>

#include <cstdio>

namespace {

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

void pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

}  // namespace

int wmain() {
  const bool launcher_window = FindWindowW(L"KelvantoProgress", nullptr) != nullptr;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"KelvantoForegroundProbe";
  RegisterClassW(&window_class);
  const HWND own = CreateWindowExW(0, window_class.lpszClassName, L"foreground probe", WS_OVERLAPPEDWINDOW, 10, 10, 200,
                                   100, nullptr, nullptr, window_class.hInstance, nullptr);
  ShowWindow(own, SW_SHOWNORMAL);
  pump();
  SetForegroundWindow(own);
  // The foreground moves by messages between processes: it may take a few rounds.
  bool foreground = false;
  for (int round = 0; round < 200 && !foreground; ++round) {
    pump();
    foreground = GetForegroundWindow() == own;
    if (!foreground) Sleep(10);
  }
  std::printf("launcher_window=%d\nforeground=%d\n", launcher_window ? 1 : 0, foreground ? 1 : 0);
  std::fflush(stdout);
  DestroyWindow(own);
  return 0;
}
