// The probe: the application in the test fixtures. It reports what it was started
// with (arguments, KELVANTO_APPNAME, working directory, standard handles and the
// whole environment) and exits with the status it is told.
//
// The report, to standard output or, when PROBE_REPORT names a file, to that file:
//   [probe]
//   argc=<n>
//   arg=<argument>        one line per argument, argument 0 first
//   appname=<value>       only when KELVANTO_APPNAME is set
//   cwd=<directory>
//   stdin=<1|0>           1 when the process has a usable handle or descriptor
//                         (Windows: set, and naming an open handle)
//   stdout=<1|0>
//   stderr=<1|0>
//   env=<name=value>      one line per variable, in the order the system lists them
//   [end]
// Values are UTF-8 with "\\" for a backslash, \t \r \n, \u{hex} for other control
// characters and unpaired surrogates, \x{hex} for a byte that is not UTF-8.
// PROBE_EXIT gives the exit status (default 0); on POSIX systems PROBE_SIGNAL
// names a signal the probe raises after reporting instead, and PROBE_WAIT=1 makes
// it wait after reporting until a signal ends it; with PROBE_WAIT=sigint it counts
// SIGINTs instead, and from the first one on waits 300 ms more, then exits with
// the count as its status. A report file that
// cannot be created ends the probe with status 120. probe_report.py reads reports.
//
// Checks of the installation it runs from, reported before [end]:
//   PROBE_VERIFY=1   reads every file named in manifest.txt beside the program
//                    ("<crc32 hex> <path>" lines, '/' separators) at start:
//                    verified=<files read>, and mismatch=<path> for each whose
//                    contents differ or that does not open.
//   PROBE_MAP=<path> maps that file (relative to the program's folder) and reads
//                    it: mapped=<crc32 hex>. The report is written, then the probe
//                    reads standard input to its end, reads the mapping again and
//                    writes the report once more with mapped_after=<crc32 hex>.
//                    A mapping whose file was cut short under it ends the probe
//                    with SIGBUS.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace {

void append_hex(std::string& out, const char* prefix, unsigned code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x}", code);
  out += prefix;
  out += hex;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void append_char(std::string& out, char32_t c) {
  switch (c) {
    case '\\': out += "\\\\"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    default: break;
  }
  if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF))
    append_hex(out, "\\u{", static_cast<unsigned>(c));
  else
    append_utf8(out, c);
}

void add_line(std::string& report, std::string_view key, const std::string& escaped) {
  report += key;
  report += '=';
  report += escaped;
  report += '\n';
}

#ifdef _WIN32
std::string escape_utf16(std::u16string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      append_char(out, 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00));
    } else {
      append_char(out, c);
    }
  }
  return out;
}

std::u16string units(const wchar_t* s) { return reinterpret_cast<const char16_t*>(s); }

std::u16string current_directory() {
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (n >= buffer.size()) {
    buffer.resize(n);
    n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  buffer.resize(n < buffer.size() ? n : 0);
  return units(buffer.c_str());
}

bool get_env(const wchar_t* name, std::u16string& value) {
  std::wstring buffer(64, L'\0');
  for (;;) {
    SetLastError(0);
    const DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    if (n < buffer.size()) {
      value.assign(reinterpret_cast<const char16_t*>(buffer.data()), n);
      return true;
    }
    buffer.resize(n);
  }
}

// A handle value that was not inherited names nothing in this process.
bool usable(DWORD id) {
  const HANDLE h = GetStdHandle(id);
  DWORD flags = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetHandleInformation(h, &flags);
}

std::string build_report(int argc, wchar_t** argv) {
  std::string report = "[probe]\nargc=" + std::to_string(argc) + "\n";
  for (int i = 0; i < argc; ++i) add_line(report, "arg", escape_utf16(units(argv[i])));
  std::u16string appname;
  if (get_env(L"KELVANTO_APPNAME", appname)) add_line(report, "appname", escape_utf16(appname));
  add_line(report, "cwd", escape_utf16(current_directory()));
  add_line(report, "stdin", usable(STD_INPUT_HANDLE) ? "1" : "0");
  add_line(report, "stdout", usable(STD_OUTPUT_HANDLE) ? "1" : "0");
  add_line(report, "stderr", usable(STD_ERROR_HANDLE) ? "1" : "0");
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; p != nullptr && *p != L'\0'; p += wcslen(p) + 1) {
    add_line(report, "env", escape_utf16(units(p)));
  }
  if (block != nullptr) FreeEnvironmentStringsW(block);
  return report + "[end]\n";
}

void write_all(HANDLE h, const std::string& data) {
  DWORD written = 0;
  for (std::size_t done = 0; done < data.size(); done += written) {
    if (!WriteFile(h, data.data() + done, static_cast<DWORD>(data.size() - done), &written, nullptr)) return;
  }
}

void deliver(const std::string& report) {
  std::u16string path;
  if (!get_env(L"PROBE_REPORT", path)) {
    if (usable(STD_OUTPUT_HANDLE)) write_all(GetStdHandle(STD_OUTPUT_HANDLE), report);
    return;
  }
  const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) std::exit(120);
  write_all(file, report);
  CloseHandle(file);
}
#else
extern "C" char** environ;

// Length of the UTF-8 sequence at `i` and its code point, or 0 when ill-formed.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& c) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  const std::size_t n = b < 0x80                 ? 1
                        : b >= 0xC2 && b <= 0xDF ? 2
                        : b >= 0xE0 && b <= 0xEF ? 3
                        : b >= 0xF0 && b <= 0xF4 ? 4
                                                 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  c = n == 1 ? b : b & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    c = (c << 6) | (t & 0x3F);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return n;
}

std::string escape_bytes(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    const std::size_t n = decode_utf8(s, i, c);
    if (n == 0)
      append_hex(out, "\\x{", static_cast<unsigned char>(s[i]));
    else
      append_char(out, c);
    i += n == 0 ? 1 : n;
  }
  return out;
}

std::string current_directory() {
  std::string buffer(256, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.c_str();
}

bool usable(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

std::string build_report(int argc, char** argv) {
  std::string report = "[probe]\nargc=" + std::to_string(argc) + "\n";
  for (int i = 0; i < argc; ++i) add_line(report, "arg", escape_bytes(argv[i]));
  if (const char* appname = std::getenv("KELVANTO_APPNAME")) add_line(report, "appname", escape_bytes(appname));
  add_line(report, "cwd", escape_bytes(current_directory()));
  add_line(report, "stdin", usable(0) ? "1" : "0");
  add_line(report, "stdout", usable(1) ? "1" : "0");
  add_line(report, "stderr", usable(2) ? "1" : "0");
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    add_line(report, "env", escape_bytes(*entry));
  }
  return report + "[end]\n";
}

void write_all(int fd, const std::string& data) {
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void deliver(const std::string& report) {
  const char* path = std::getenv("PROBE_REPORT");
  if (path == nullptr) {
    write_all(1, report);
    return;
  }
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) std::exit(120);
  write_all(fd, report);
  ::close(fd);
}
#endif

int exit_status() {
  const char* text = std::getenv("PROBE_EXIT");
  return text == nullptr ? 0 : static_cast<int>(std::strtoll(text, nullptr, 10));
}

std::uint32_t crc32(const unsigned char* data, std::size_t size, std::uint32_t crc = 0) {
  static std::uint32_t table[256];
  if (table[1] == 0) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
  }
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::string hex32(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

// The folder the program runs from, with a separator at its end: its argument 0
// is its full path.
std::string own_folder(const std::string& arg0) {
  const std::size_t cut = arg0.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : arg0.substr(0, cut + 1);
}

// The CRC-32 of the file at `path` read front to back; false when it does not open.
bool crc_of_file(const std::string& path, std::uint32_t& crc) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  crc = 0;
  std::vector<unsigned char> buffer(1 << 16);
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) crc = crc32(buffer.data(), n, crc);
  const bool read = !std::ferror(file);
  std::fclose(file);
  return read;
}

// The report lines of PROBE_VERIFY for the installation in `folder`.
std::string verify_installation(const std::string& folder) {
  std::FILE* manifest = std::fopen((folder + "manifest.txt").c_str(), "rb");
  if (manifest == nullptr) return "mismatch=manifest.txt\n";
  std::string lines;
  std::size_t verified = 0;
  char text[4096];
  while (std::fgets(text, sizeof text, manifest) != nullptr) {
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.size() < 10) continue;
    std::uint32_t crc = 0;
    const bool read = crc_of_file(folder + line.substr(9), crc);
    if (!read || hex32(crc) != line.substr(0, 8)) lines += "mismatch=" + line.substr(9) + "\n";
    verified += read;
  }
  std::fclose(manifest);
  return "verified=" + std::to_string(verified) + "\n" + lines;
}

// A file mapped for reading, as the system loads a library.
struct Mapped {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

std::uint32_t crc_of(const Mapped& mapped) { return crc32(mapped.data, mapped.size); }

std::string with_lines(std::string report, const std::string& lines) {
  return report.substr(0, report.size() - 6) + lines + "[end]\n";
}

#ifdef _WIN32
bool map_file(const std::string& path, Mapped& out) {
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  GetFileSizeEx(file, &size);
  // The file stays open, without write sharing, as the loader holds a library.
  const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return false;
  out.data = static_cast<const unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  out.size = static_cast<std::size_t>(size.QuadPart);
  return out.data != nullptr;
}

void wait_for_end_of_input() {
  char buffer[256];
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0) {
  }
}
#else
bool map_file(const std::string& path, Mapped& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  void* at = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (at == MAP_FAILED) return false;
  out.data = static_cast<const unsigned char*>(at);
  out.size = static_cast<std::size_t>(st.st_size);
  return true;
}

void wait_for_end_of_input() {
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}
#endif

// The installation checks that PROBE_VERIFY and PROBE_MAP ask for; PROBE_MAP
// writes the report itself, twice. The status to exit with, or -1 to go on.
int check_installation(std::string report, const std::string& arg0) {
  const std::string folder = own_folder(arg0);
  if (const char* verify = std::getenv("PROBE_VERIFY"); verify != nullptr && std::string_view(verify) == "1") {
    report = with_lines(report, verify_installation(folder));
  }
  const char* map = std::getenv("PROBE_MAP");
  if (map == nullptr) {
    deliver(report);
    return -1;
  }
  Mapped mapped;
  if (!map_file(folder + map, mapped)) {
    deliver(with_lines(report, "mapped=none\n"));
    return exit_status();
  }
  const std::string first = "mapped=" + hex32(crc_of(mapped)) + "\n";
  deliver(with_lines(report, first));
  wait_for_end_of_input();
  deliver(with_lines(report, first + "mapped_after=" + hex32(crc_of(mapped)) + "\n"));
  return exit_status();
}

#ifndef _WIN32
volatile std::sig_atomic_t sigints = 0;

void on_sigint(int) { sigints = sigints + 1; }

// Installed before the report is written, so a SIGINT sent once it exists is counted.
void count_sigints_from_now() {
  struct sigaction action {};
  action.sa_handler = on_sigint;
  ::sigaction(SIGINT, &action, nullptr);
}

int count_sigints() {
  // Polled, not blocked and waited for: two pending copies of a blocked signal
  // would merge into one.
  while (sigints == 0) {
    timespec tick{0, 10'000'000};
    ::nanosleep(&tick, nullptr);
  }
  // A second copy, had one been passed on, arrives right after the first.
  timespec rest{0, 300'000'000};
  while (::nanosleep(&rest, &rest) != 0) {
  }
  return sigints;
}
#endif

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  char arg0[MAX_PATH * 4] = "";
  if (argc > 0) WideCharToMultiByte(CP_ACP, 0, argv[0], -1, arg0, sizeof arg0, nullptr, nullptr);
  const int checked = check_installation(build_report(argc, argv), arg0);
  return checked >= 0 ? checked : exit_status();
}
#else
int main(int argc, char** argv) {
  if (const char* wait = std::getenv("PROBE_WAIT"); wait != nullptr && std::string_view(wait) == "sigint") {
    count_sigints_from_now();
  }
  if (const int checked = check_installation(build_report(argc, argv), argc > 0 ? argv[0] : ""); checked >= 0) {
    return checked;
  }
  if (const char* signal = std::getenv("PROBE_SIGNAL")) {
    std::signal(std::atoi(signal), SIG_DFL);
    std::raise(std::atoi(signal));
  }
  const char* wait = std::getenv("PROBE_WAIT");
  if (wait != nullptr && std::string_view(wait) == "1") {
    for (;;) ::pause();
  }
  if (wait != nullptr && std::string_view(wait) == "sigint") return count_sigints();
  return exit_status();
}
#endif
