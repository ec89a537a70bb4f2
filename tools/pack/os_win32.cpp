// The packer's platform seam for Windows.

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "os.hpp"
#include "text.hpp"

namespace fs = std::filesystem;

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::u16string_view units(const std::wstring& text) {
  return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

// The system's words for GetLastError(), without the line end it comes with.
std::string last_error_text() {
  const DWORD code = GetLastError();
  wchar_t* message = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  // The inserts are left unfilled ("%1"): they become words.
  std::wstring text;
  if (n > 0) {
    const std::u16string words = text::without_inserts(units(std::wstring(message, n)), u"the file");
    text.assign(words.begin(), words.end());
  }
  LocalFree(message);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return "system error " + std::to_string(code);
  return text::display_utf16(units(text));
}

// The temporary file a console interruption removes. The handler runs on a
// thread of its own, so the name is guarded.
std::mutex g_temp_mutex;
std::wstring g_temp_path;

BOOL WINAPI remove_temp_on_interrupt(DWORD) {
  const std::lock_guard lock(g_temp_mutex);
  if (!g_temp_path.empty()) DeleteFileW(g_temp_path.c_str());
  return FALSE;  // the next handler, by default the one ending the process, runs too
}

}  // namespace

namespace os {

bool stderr_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void use_binary_standard_streams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

unsigned usable_cores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(__builtin_popcountll(process));
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

unsigned long process_id() { return GetCurrentProcessId(); }

fs::path path_from_utf8(std::string_view utf8) {
  const std::u16string wide = text::utf8_to_utf16(utf8);
  return fs::path(std::wstring(reinterpret_cast<const wchar_t*>(wide.data()), wide.size()));
}

std::optional<std::string> utf8_from_path(const fs::path& path) {
  return text::utf16_to_utf8(units(path.native()));
}

std::string shown_path(const fs::path& path) { return text::display_utf16(units(path.native())); }

OpenedFile open_for_reading(const fs::path& path) {
  OpenedFile opened;
  opened.file = _wfopen(path.c_str(), L"rb");
  if (opened.file == nullptr) opened.reason = std::strerror(errno);
  return opened;
}

bool is_readable(const fs::path& path) {
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

OpenedFile create_for_writing(const fs::path& path) {
  OpenedFile opened;
  // Shared for deletion, so the interrupt handler can remove it while it is open.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    opened.reason = last_error_text();
    return opened;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd >= 0) opened.file = _fdopen(fd, "wb");
  if (opened.file == nullptr) {
    opened.reason = std::strerror(errno);
    if (fd >= 0) {
      _close(fd);
    } else {
      CloseHandle(h);
    }
  }
  return opened;
}

Failure close_synced(std::FILE* file) {
  Failure failure;
  if (std::fflush(file) != 0) {
    failure = std::strerror(errno);
  } else if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))))) {
    failure = last_error_text();
  }
  if (std::fclose(file) != 0 && !failure) failure = std::strerror(errno);
  return failure;
}

Failure replace_file(const fs::path& from, const fs::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
  return last_error_text();
}

void remove_file(const fs::path& path) { DeleteFileW(path.c_str()); }

Failure arm_interrupt_cleanup(const fs::path& temp) {
  {
    const std::lock_guard lock(g_temp_mutex);
    g_temp_path = temp.native();
  }
  if (SetConsoleCtrlHandler(remove_temp_on_interrupt, TRUE)) return {};
  return "cannot watch for interruptions: " + last_error_text();
}

void disarm_interrupt_cleanup() {
  SetConsoleCtrlHandler(remove_temp_on_interrupt, FALSE);
  const std::lock_guard lock(g_temp_mutex);
  g_temp_path.clear();
}

Failure own_executable_path(fs::path& out) {
  std::wstring self(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (n == 0 || n >= self.size()) return "the system does not say where the packer's own file is: " + last_error_text();
  self.resize(n);
  out = fs::path(self);
  return {};
}

void make_executable(const fs::path&) {}

}  // namespace os
