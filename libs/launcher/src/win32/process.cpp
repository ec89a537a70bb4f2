// Platform seam for Windows: the own path and starting the application.
#include <windows.h>

#include "child_start.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "text.hpp"

namespace platform {
namespace {

// Longer than any path the system can report.
constexpr std::size_t MODULE_PATH_LIMIT = 1 << 16;

OsError last_error() { return OsError{GetLastError()}; }

std::optional<OsError> inherited_environment(std::vector<std::u16string>& entries) {
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return last_error();
  for (const wchar_t* p = block; *p != L'\0';) {
    std::u16string entry(reinterpret_cast<const char16_t*>(p));
    p += entry.size() + 1;
    entries.push_back(std::move(entry));
  }
  FreeEnvironmentStringsW(block);
  return std::nullopt;
}

void close_all(HANDLE (&handles)[3]) {
  for (HANDLE& h : handles) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
}

// Inheritable duplicates of the standard handles; an absent one stays
// INVALID_HANDLE_VALUE, so the child has none either.
std::optional<OsError> duplicate_std_handles(HANDLE (&out)[3]) {
  const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    const HANDLE h = GetStdHandle(ids[i]);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &out[i], 0, TRUE, DUPLICATE_SAME_ACCESS)) {
      const OsError error = last_error();
      out[i] = INVALID_HANDLE_VALUE;
      close_all(out);
      return error;
    }
  }
  return std::nullopt;
}

ChildExit wait_for(const PROCESS_INFORMATION& process) {
  ChildExit result;
  DWORD code = 0;
  if (WaitForSingleObject(process.hProcess, INFINITE) == WAIT_FAILED || !GetExitCodeProcess(process.hProcess, &code))
    result.error = last_error();
  else
    result.status = static_cast<int>(code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return result;
}

}  // namespace

std::optional<OsError> own_executable_path(NativePath& out) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return last_error();
    // A truncated result fills the whole buffer.
    if (n < buffer.size()) {
      buffer.resize(n);
      out.assign(reinterpret_cast<const char16_t*>(buffer.data()), buffer.size());
      return std::nullopt;
    }
    if (buffer.size() >= MODULE_PATH_LIMIT) return OsError{ERROR_INSUFFICIENT_BUFFER};
    buffer.resize(buffer.size() * 2);
  }
}

// `file`, held open by the caller, was checked: CreateProcessW starts by path.
ChildExit spawn_and_wait(const InputFile&, const NativePath& program, const std::vector<std::string>& args,
                         std::string_view added_name, const NativePath& added_value) {
  std::vector<std::u16string> wide_args;
  wide_args.reserve(args.size());
  for (const std::string& arg : args) wide_args.push_back(text::utf8_to_utf16(arg));
  std::u16string line = child_start::command_line(program, wide_args);
  std::vector<std::u16string> inherited;
  if (const std::optional<OsError> error = inherited_environment(inherited)) return ChildExit{0, error};
  std::u16string block =
      child_start::environment_block(std::move(inherited), text::utf8_to_utf16(added_name), added_value);
  HANDLE handles[3] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
  if (const std::optional<OsError> error = duplicate_std_handles(handles)) return ChildExit{0, error};

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = handles[0];
  startup.hStdOutput = handles[1];
  startup.hStdError = handles[2];
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(reinterpret_cast<const wchar_t*>(program.c_str()), reinterpret_cast<wchar_t*>(line.data()),
                     nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &process);
  const OsError start_error = last_error();
  close_all(handles);
  if (!started) return ChildExit{0, start_error};
  return wait_for(process);
}

}  // namespace platform
