// start_child: starts a Windows program with CreateProcessW in ways a shell cannot.
//
//   start_child terminate-after MS PROGRAM [ARGS...]
//       Starts PROGRAM with ARGS, waits up to MS milliseconds and ends it with
//       TerminateProcess if it is still running. Prints one line last:
//       "terminated <ms>" or "exited <status> <ms>", the time since the start.
//   start_child command-line PROGRAM LINE
//       Starts PROGRAM with the command line LINE, in which \uXXXX stands for the
//       one UTF-16 code unit XXXX (so unpaired surrogates can be written), waits
//       and exits with the program's status.
// The child shares this program's standard handles.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The quoting CommandLineToArgvW and the C runtime undo.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

std::wstring unescape(const wchar_t* text) {
  std::wstring out;
  for (const wchar_t* p = text; *p != L'\0'; ++p) {
    if (p[0] == L'\\' && p[1] == L'u' && std::wcslen(p) >= 6) {
      out += static_cast<wchar_t>(std::wcstoul(std::wstring(p + 2, 4).c_str(), nullptr, 16));
      p += 5;
    } else {
      out += *p;
    }
  }
  return out;
}

bool start(const wchar_t* program, std::wstring line, PROCESS_INFORMATION& info, DWORD flags = 0) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  if (CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &info)) {
    return true;
  }
  std::printf("start_child: CreateProcessW failed: %lu\n", GetLastError());
  return false;
}

double milliseconds_since(const LARGE_INTEGER& started) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(now.QuadPart - started.QuadPart) / static_cast<double>(frequency.QuadPart);
}

int terminate_after(int argc, wchar_t** argv) {
  const DWORD wait = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
  std::wstring line;
  for (int i = 3; i < argc; ++i) {
    if (i > 3) line += L' ';
    append_quoted(line, argv[i]);
  }
  LARGE_INTEGER started;
  QueryPerformanceCounter(&started);
  // A job ends the application the launcher may have started along with it: a
  // child left behind would keep Wine's server, and its files, busy.
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  PROCESS_INFORMATION info;
  if (job == nullptr || !start(argv[3], line, info, CREATE_SUSPENDED)) return 2;
  AssignProcessToJobObject(job, info.hProcess);
  ResumeThread(info.hThread);
  const bool running = WaitForSingleObject(info.hProcess, wait) == WAIT_TIMEOUT;
  if (running) TerminateJobObject(job, 137);
  WaitForSingleObject(info.hProcess, INFINITE);
  const double elapsed = milliseconds_since(started);
  DWORD status = 0;
  GetExitCodeProcess(info.hProcess, &status);
  std::fflush(stdout);
  if (running)
    std::printf("terminated %.1f\n", elapsed);
  else
    std::printf("exited %lu %.1f\n", status, elapsed);
  std::fflush(stdout);
  return 0;
}

int command_line(wchar_t** argv) {
  PROCESS_INFORMATION info;
  if (!start(argv[2], unescape(argv[3]), info)) return 2;
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(info.hProcess, &status);
  return static_cast<int>(status);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 4 && std::wcscmp(argv[1], L"terminate-after") == 0) return terminate_after(argc, argv);
  if (argc == 4 && std::wcscmp(argv[1], L"command-line") == 0) return command_line(argv);
  std::fputs("usage: start_child terminate-after MS PROGRAM [ARGS...] | command-line PROGRAM LINE\n", stderr);
  return 2;
}
