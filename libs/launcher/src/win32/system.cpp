// Platform seam for Windows: errors, standard streams, fast fail.
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "paths.hpp"
#include "platform/system.hpp"
#include "text.hpp"

namespace platform {
namespace {

const char* error_category(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "not found";
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "resource busy";
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return "already exists";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "storage full";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return "broken pipe";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return "out of memory";
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME: return "invalid input";
    case ERROR_BAD_EXE_FORMAT: return "not an executable";
    default: return "other";
  }
}

std::optional<OsError> write_console(HANDLE handle, std::string_view utf8) {
  std::u16string units = text::utf8_to_utf16(utf8);
  std::u16string_view rest = units;
  while (!rest.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(rest.size() < 8192 ? rest.size() : 8192);
    if (!WriteConsoleW(handle, rest.data(), chunk, &written, nullptr)) return OsError{GetLastError()};
    if (written == 0) return OsError{ERROR_WRITE_FAULT};
    rest.remove_prefix(written);
  }
  return std::nullopt;
}

}  // namespace

std::string describe(OsError error) {
  wchar_t* message = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error.code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::u16string units;
  // Read without inserts (filling them needs arguments the call has not got), so
  // the placeholders are left in the text: they become words.
  if (n > 0 && message != nullptr) {
    units = text::without_inserts(std::u16string_view(reinterpret_cast<char16_t*>(message), n), u"the file");
  }
  if (message != nullptr) LocalFree(message);
  while (!units.empty() && (units.back() == u'\r' || units.back() == u'\n' || units.back() == u' ')) units.pop_back();
  if (units.empty()) units = u"Unknown error";
  return text::display_utf16(units) + " (os error " + std::to_string(error.code) + ", " + error_category(error.code) +
         ")";
}

StdStream progress_stream() { return StdStream::output; }

bool bare_program_names() { return false; }

extern "C" WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR c);

namespace {

// A component as the file system compares it: up to a ':' (the rest names a
// stream of the file), without the trailing dots and spaces the path rules drop,
// each unit upper-cased by the system's own table. Empty when it may be anything.
std::u16string component_key(std::string_view component) {
  if (component.find('~') != std::string_view::npos) return {};
  std::u16string units = text::utf8_to_utf16(component.substr(0, component.find(':')));
  while (!units.empty() && (units.back() == u'.' || units.back() == u' ')) units.pop_back();
  for (char16_t& unit : units) unit = static_cast<char16_t>(RtlUpcaseUnicodeChar(static_cast<WCHAR>(unit)));
  return units;
}

}  // namespace

std::optional<NativePath> name_key(std::string_view stored) {
  const std::optional<std::vector<std::string_view>> components = paths::name_components(stored);
  if (!components) return std::nullopt;
  NativePath key;
  for (const std::string_view component : *components) {
    const std::u16string folded = component_key(component);
    if (folded.empty()) return std::nullopt;
    if (!key.empty()) key += NAME_KEY_SEPARATOR;
    key += folded;
  }
  return key;
}

namespace {

// Per stream, the handle last written to with whether it is a console, in one
// word (handle values are multiples of 4): a handle stays what it is while the
// process holds it, and asking costs Wine a round trip to its server per line.
constexpr std::uintptr_t IS_CONSOLE = 1;
constexpr std::uintptr_t NOT_CONSOLE = 2;
std::atomic<std::uintptr_t> known_kind[2];

bool is_console(StdStream stream, HANDLE handle) {
  std::atomic<std::uintptr_t>& known = known_kind[stream == StdStream::output ? 0 : 1];
  const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
  const std::uintptr_t seen = known.load(std::memory_order_relaxed);
  if ((seen & ~std::uintptr_t(3)) == value && (seen & 3) != 0) return (seen & IS_CONSOLE) != 0;
  DWORD mode = 0;
  const bool console = GetConsoleMode(handle, &mode) != 0;
  if ((value & 3) == 0) known.store(value | (console ? IS_CONSOLE : NOT_CONSOLE), std::memory_order_relaxed);
  return console;
}

}  // namespace

std::optional<OsError> write_std(StdStream stream, std::string_view utf8) {
  const HANDLE handle = GetStdHandle(stream == StdStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  // A windowed program started from the desktop has no standard handles.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return std::nullopt;
  if (is_console(stream, handle)) return write_console(handle, utf8);
  while (!utf8.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(utf8.size() < (1u << 30) ? utf8.size() : (1u << 30));
    if (!WriteFile(handle, utf8.data(), chunk, &written, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_INVALID_HANDLE) return std::nullopt;
      return OsError{code};
    }
    if (written == 0) return OsError{ERROR_WRITE_FAULT};
    utf8.remove_prefix(written);
  }
  return std::nullopt;
}

bool has_std_stream(StdStream stream) {
  const HANDLE handle = GetStdHandle(stream == StdStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

[[noreturn]] void fast_fail() {
  // __fastfail(FAST_FAIL_FATAL_APP_EXIT); mingw's headers lack the intrinsic.
  __asm__ volatile("int $0x29" : : "c"(7) : "memory");
  __builtin_unreachable();
}

std::vector<void*> stack_trace() {
  void* frames[62];
  const USHORT n = RtlCaptureStackBackTrace(0, 62, frames, nullptr);
  return std::vector<void*>(frames, frames + n);
}

std::optional<std::string> env_var(std::string_view name) {
  const std::u16string wide = text::utf8_to_utf16(name);
  wchar_t buffer[256];
  const DWORD n = GetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(wide.c_str()), buffer, 256);
  if (n == 0 || n >= 256) return std::nullopt;
  return text::display_utf16(std::u16string_view(reinterpret_cast<char16_t*>(buffer), n));
}

}  // namespace platform
