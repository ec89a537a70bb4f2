// Platform seam for Windows: the progress window, on a thread of its own with its own message loop.
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/progress_window.hpp"
#include "text.hpp"

namespace platform {

struct ProgressWindow {
  const Progress* progress = nullptr;
  std::u16string title;
  HANDLE stop = nullptr;  // set when the run needs the window gone
  HANDLE thread = nullptr;
  HWND window = nullptr;  // the window thread's own
  UINT dpi = 96;
  HFONT font = nullptr;
  HICON icon = nullptr;
  int shown_permille = -1;  // what was last drawn
  int shown_stage = -1;
};

namespace {

constexpr wchar_t WINDOW_CLASS[] = L"KelvantoProgress";
// Sizes at 96 dots per inch, scaled by the window's own.
constexpr int CLIENT_WIDTH = 420;
constexpr int CLIENT_HEIGHT = 64;
constexpr int MARGIN = 16;
constexpr int ICON_SIZE = 32;
constexpr int BAR_HEIGHT = 14;
constexpr int FONT_POINTS = 9;
constexpr UINT WM_DPICHANGED_ = 0x02E0;

int scaled(const ProgressWindow& state, int pixels) { return MulDiv(pixels, static_cast<int>(state.dpi), 96); }

// Per-monitor awareness where the system has it (Windows 10 1703 and later for
// the second form), looked up at run time so that older systems still start. Only
// this thread's windows are concerned: the run itself draws nothing.
void become_dpi_aware() {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return;
  using SetContext = void*(WINAPI*)(void*);
  const auto set_context =
      reinterpret_cast<SetContext>(reinterpret_cast<void*>(GetProcAddress(user32, "SetThreadDpiAwarenessContext")));
  if (set_context != nullptr) {
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, then _PER_MONITOR_AWARE.
    if (set_context(reinterpret_cast<void*>(-4)) != nullptr) return;
    if (set_context(reinterpret_cast<void*>(-3)) != nullptr) return;
  }
  using SetAware = BOOL(WINAPI*)();
  const auto set_aware =
      reinterpret_cast<SetAware>(reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDPIAware")));
  if (set_aware != nullptr) set_aware();
}

UINT dpi_of(HWND window) {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  using GetDpi = UINT(WINAPI*)(HWND);
  const auto get_dpi =
      user32 == nullptr ? nullptr
                        : reinterpret_cast<GetDpi>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
  if (get_dpi != nullptr) {
    if (const UINT dpi = get_dpi(window); dpi != 0) return dpi;
  }
  const HDC screen = GetDC(window);
  const int dpi = screen == nullptr ? 96 : GetDeviceCaps(screen, LOGPIXELSY);
  if (screen != nullptr) ReleaseDC(window, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The font and icon for the window's DPI, made again when it changes.
void make_dpi_resources(ProgressWindow& state) {
  if (state.font != nullptr) DeleteObject(state.font);
  if (state.icon != nullptr) DestroyIcon(state.icon);
  state.font = CreateFontW(-MulDiv(FONT_POINTS, static_cast<int>(state.dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                           FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                           DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
  const int size = scaled(state, ICON_SIZE);
  state.icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), L"KELVANTO_ICON", IMAGE_ICON, size, size, 0));
}

void draw_contents(const ProgressWindow& state, HDC dc, const RECT& client) {
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  const int margin = scaled(state, MARGIN);
  const int icon_size = scaled(state, ICON_SIZE);
  if (state.icon != nullptr) DrawIconEx(dc, margin, margin, state.icon, icon_size, icon_size, 0, nullptr, DI_NORMAL);
  const int left = margin * 2 + icon_size;
  const auto stage = static_cast<ProgressStage>(state.shown_stage);
  const std::u16string words = text::utf8_to_utf16(stage_words(stage));
  const HGDIOBJ old_font = state.font != nullptr ? SelectObject(dc, state.font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  RECT line{left, margin, client.right - margin, margin + icon_size / 2 + scaled(state, 4)};
  DrawTextW(dc, reinterpret_cast<const wchar_t*>(words.c_str()), static_cast<int>(words.size()), &line,
            DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  if (old_font != nullptr) SelectObject(dc, old_font);
  if (stage == ProgressStage::waiting) return;
  const int top = margin + icon_size - scaled(state, BAR_HEIGHT);
  RECT bar{left, top, client.right - margin, top + scaled(state, BAR_HEIGHT)};
  FrameRect(dc, &bar, GetSysColorBrush(COLOR_BTNSHADOW));
  InflateRect(&bar, -1, -1);
  RECT filled = bar;
  filled.right = bar.left + MulDiv(bar.right - bar.left, state.shown_permille, 1000);
  FillRect(dc, &filled, GetSysColorBrush(COLOR_HIGHLIGHT));
}

// Drawn into a bitmap first, so the bar does not flicker as it moves.
void paint(const ProgressWindow& state, HWND window) {
  PAINTSTRUCT ps;
  const HDC dc = BeginPaint(window, &ps);
  if (dc == nullptr) return;
  RECT client;
  GetClientRect(window, &client);
  const HDC memory = CreateCompatibleDC(dc);
  const HBITMAP bitmap = memory == nullptr ? nullptr : CreateCompatibleBitmap(dc, client.right, client.bottom);
  if (bitmap != nullptr) {
    const HGDIOBJ old = SelectObject(memory, bitmap);
    draw_contents(state, memory, client);
    BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteObject(bitmap);
  } else {
    draw_contents(state, dc, client);
  }
  if (memory != nullptr) DeleteDC(memory);
  EndPaint(window, &ps);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case WM_PAINT:
      if (state != nullptr) {
        paint(*state, window);
        return 0;
      }
      break;
    case WM_ERASEBKGND: return 1;
    case WM_CLOSE:
      // Closing only hides it: the install goes on, and stopping it is not offered.
      ShowWindow(window, SW_HIDE);
      return 0;
    case WM_DPICHANGED_:
      if (state != nullptr) {
        state->dpi = HIWORD(wparam);
        make_dpi_resources(*state);
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        InvalidateRect(window, nullptr, FALSE);
      }
      return 0;
    default: break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

constexpr DWORD WINDOW_STYLE = WS_OVERLAPPED | WS_CAPTION;  // no system menu: no buttons at all

// Opens the window, centred on the primary monitor's work area. False when the
// system gives none (no desktop, a service session): the run goes on without.
bool open_window(ProgressWindow& state) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hIcon = LoadIconW(window_class.hInstance, L"KELVANTO_ICON");
  window_class.lpszClassName = WINDOW_CLASS;
  if (RegisterClassExW(&window_class) == 0) return false;
  state.window = CreateWindowExW(
      WS_EX_DLGMODALFRAME, WINDOW_CLASS, reinterpret_cast<const wchar_t*>(state.title.c_str()), WINDOW_STYLE,
      CW_USEDEFAULT, CW_USEDEFAULT, CLIENT_WIDTH, CLIENT_HEIGHT, nullptr, nullptr, window_class.hInstance, &state);
  if (state.window == nullptr) return false;
  state.dpi = dpi_of(state.window);
  make_dpi_resources(state);
  RECT frame{0, 0, scaled(state, CLIENT_WIDTH), scaled(state, CLIENT_HEIGHT)};
  AdjustWindowRectEx(&frame, WINDOW_STYLE, FALSE, WS_EX_DLGMODALFRAME);
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  SetWindowPos(state.window, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, width, height, SWP_NOZORDER);
  ShowWindow(state.window, SW_SHOWNORMAL);
  UpdateWindow(state.window);
  return true;
}

// The bar's inside in pixels, as draw_contents lays it out.
int bar_pixels(const ProgressWindow& state) {
  return scaled(state, CLIENT_WIDTH) - 3 * scaled(state, MARGIN) - scaled(state, ICON_SIZE) - 2;
}

// Redraws only what changed: the bar by a pixel, or the stage. Each redraw costs
// the system's graphics a round trip (under Wine, to the X server), so a
// payload of many small files must not cost one per file.
void refresh(ProgressWindow& state) {
  const std::uint64_t total = state.progress->total.load(std::memory_order_relaxed);
  const std::uint64_t done = state.progress->done.load(std::memory_order_relaxed);
  // Per mille from the per cent of a thousandth: payloads are far below 2^54 bytes.
  const int permille = total < 1000 ? static_cast<int>(percent_of(done, total)) * 10
                                    : static_cast<int>(std::min<std::uint64_t>(done / (total / 1000), 1000));
  const int stage = state.progress->stage.load(std::memory_order_relaxed);
  const int width = bar_pixels(state);
  const bool moved =
      state.shown_permille < 0 || MulDiv(width, permille, 1000) != MulDiv(width, state.shown_permille, 1000);
  if (!moved && stage == state.shown_stage) return;
  state.shown_permille = permille;
  state.shown_stage = stage;
  if (state.window != nullptr) InvalidateRect(state.window, nullptr, FALSE);
}

void take_down(ProgressWindow& state) {
  if (state.window != nullptr) {
    // While this process still has the foreground, it may hand it on: the
    // application then comes to the front as it would without the window.
    AllowSetForegroundWindow(ASFW_ANY);
    DestroyWindow(state.window);
    state.window = nullptr;
    UnregisterClassW(WINDOW_CLASS, GetModuleHandleW(nullptr));
  }
  if (state.font != nullptr) DeleteObject(state.font);
  if (state.icon != nullptr) DestroyIcon(state.icon);
  state.font = nullptr;
  state.icon = nullptr;
}

DWORD WINAPI window_thread(void* argument) {
  ProgressWindow& state = *static_cast<ProgressWindow*>(argument);
  ShowTimer timer;
  bool tried = false;
  const auto tick = static_cast<DWORD>(PROGRESS_TICK.count());
  for (;;) {
    const DWORD woke = MsgWaitForMultipleObjects(1, &state.stop, FALSE, tick, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) break;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (!tried && show_due(*state.progress, timer, monotonic_ms())) {
      tried = true;
      become_dpi_aware();
      refresh(state);
      if (!open_window(state)) take_down(state);
    }
    if (state.window != nullptr) refresh(state);
  }
  take_down(state);
  return 0;
}

}  // namespace

void ProgressWindowDeleter::operator()(ProgressWindow* window) const {
  if (window->thread != nullptr) {
    SetEvent(window->stop);
    WaitForSingleObject(window->thread, INFINITE);
    CloseHandle(window->thread);
  }
  if (window->stop != nullptr) CloseHandle(window->stop);
  delete window;
}

ProgressWindowPtr start_progress_window(const Progress& progress, const std::string& title) {
  ProgressWindowPtr window(new ProgressWindow);
  window->progress = &progress;
  window->title = text::utf8_to_utf16(title);
  window->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (window->stop == nullptr) return nullptr;
  window->thread = CreateThread(nullptr, 0, window_thread, window.get(), 0, nullptr);
  if (window->thread == nullptr) return nullptr;
  return window;
}

void end_progress_window(ProgressWindowPtr& window) { window.reset(); }

namespace {

// Appends `utf8` to the UTF-16 text in `out` (of `capacity` units, `used` of
// them taken), cut at a character so that a terminating NUL still fits.
// Allocates nothing: a failed allocation is shown this way too.
void append_wide(wchar_t* out, int capacity, int& used, std::string_view utf8) {
  std::size_t take = std::min<std::size_t>(utf8.size(), static_cast<std::size_t>(capacity - used - 1));
  // A UTF-8 character gives at most one UTF-16 unit per byte, so what is taken fits.
  while (take > 0 && take < utf8.size() && (static_cast<unsigned char>(utf8[take]) & 0xC0) == 0x80) --take;
  if (take > 0)
    used += MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(take), out + used, capacity - used - 1);
  out[used] = L'\0';
}

}  // namespace

void show_failure_box(std::string_view title, std::string_view sentence, std::string_view line) {
  // The box stands alone: a progress window behind it would show the run as going on.
  for (HWND window = FindWindowExW(nullptr, nullptr, WINDOW_CLASS, nullptr); window != nullptr;
       window = FindWindowExW(nullptr, window, WINDOW_CLASS, nullptr)) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) ShowWindowAsync(window, SW_HIDE);
  }
  constexpr int TITLE_UNITS = 256, TEXT_UNITS = 2048;
  wchar_t caption[TITLE_UNITS];
  wchar_t message[TEXT_UNITS];
  int caption_used = 0, message_used = 0;
  append_wide(caption, TITLE_UNITS, caption_used, title);
  append_wide(message, TEXT_UNITS, message_used, sentence);
  append_wide(message, TEXT_UNITS, message_used, "\n\n");
  append_wide(message, TEXT_UNITS, message_used, line);
  MessageBoxW(nullptr, message, caption, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

bool progress_in_terminal() { return false; }

std::uint64_t monotonic_ms() { return GetTickCount64(); }

}  // namespace platform
