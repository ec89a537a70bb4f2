// The packer tests' program runner and file links on Windows.

#include <windows.h>

#include <map>
#include <stdexcept>
#include <string>

#include "child_start.hpp"
#include "pack_test_support.hpp"
#include "text.hpp"
#include "win32/test_process.hpp"

namespace fs = std::filesystem;

namespace {

// The handles of started programs, by process id, until they are waited for.
std::map<int, HANDLE> g_started;

HANDLE open_inheritable(const fs::path& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int start_command_line(const fs::path& program, std::u16string line, const fs::path& input, const fs::path& output,
                       const fs::path& error) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = open_inheritable(input.empty() ? fs::path(L"NUL") : input, GENERIC_READ, OPEN_EXISTING);
  startup.hStdOutput = open_inheritable(output, GENERIC_WRITE, CREATE_ALWAYS);
  startup.hStdError = open_inheritable(error, GENERIC_WRITE, CREATE_ALWAYS);
  std::wstring wide_line(line.begin(), line.end());
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(program.c_str(), wide_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                      &startup, &process);
  for (const HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  if (!started) return -1;
  CloseHandle(process.hThread);
  const int pid = static_cast<int>(process.dwProcessId);
  g_started[pid] = process.hProcess;
  return pid;
}

int start_program(const std::vector<Arg>& argv, const fs::path& input, const fs::path& output, const fs::path& error) {
  // Absolute, so that a path given in the Unix form lands on Wine's drive for it.
  const fs::path program = fs::absolute(utf8_path(argv.at(0).text));
  std::vector<std::u16string> args;
  for (std::size_t i = 1; i < argv.size(); ++i) args.push_back(text::utf8_to_utf16(argv[i].text));
  const std::u16string program_units(reinterpret_cast<const char16_t*>(program.c_str()));
  return start_command_line(program, child_start::command_line(program_units, args), input, output, error);
}

int wait_program(int pid) {
  const auto found = g_started.find(pid);
  if (found == g_started.end()) return -1;
  const HANDLE process = found->second;
  g_started.erase(found);
  DWORD status = 0;
  const bool waited = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &status);
  CloseHandle(process);
  return waited ? static_cast<int>(status) : -1;
}

void link_file(const fs::path& target, const fs::path& link) { fs::create_hard_link(target, link); }

// Not fs::resize_file: the C runtime's ftruncate refuses any size above the
// volume's free space, as on a nearly full test machine.
void make_sparse_file(const fs::path& path, std::uint64_t size) {
  write_file(path, "");
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + utf8(path));
  DWORD returned = 0;
  // Where the file system cannot mark the file sparse, its length is still set.
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  const bool sized = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!sized) throw std::runtime_error("cannot size " + utf8(path) + ": error " + std::to_string(error));
}
