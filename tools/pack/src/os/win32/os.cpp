// The packer's platform seam for Windows.

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "os/os.hpp"
#include "paths.hpp"
#include "text.hpp"
#include "win32/relative_open.hpp"

namespace fs = std::filesystem;

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::u16string_view units(const std::wstring& text) {
  return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

// The system's words for `code`, without the line end it comes with.
std::string error_text(DWORD code) {
  wchar_t* message = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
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

// The system's words for GetLastError().
std::string last_error_text() { return error_text(GetLastError()); }

// Win32 error codes with the system's words for them.
struct Win32Category final : std::error_category {
  const char* name() const noexcept override { return "win32"; }
  std::string message(int code) const override { return error_text(static_cast<DWORD>(code)); }
};
const Win32Category WIN32_CATEGORY;

std::error_code win32_error(DWORD code) { return {static_cast<int>(code), WIN32_CATEGORY}; }

bool not_found(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
         error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME;
}

// `path` as the system is handed it: in the extended-length form unless it is a
// full path short enough for every call, so no call meets the 260-character limit
// and a long path is never cut or read as another.
std::wstring system_path(const fs::path& path) {
  const std::wstring& given = path.native();
  if (!paths::needs_extended_form(units(given))) return given;
  std::wstring full(given.size() + MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n);
    n = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (n == 0 || n >= full.size()) return given;
  full.resize(n);
  const std::u16string extended = paths::extended_form(units(full));
  return std::wstring(extended.begin(), extended.end());
}

fs::file_status status_of(DWORD attributes, bool link) {
  if (link) return fs::file_status(fs::file_type::symlink);
  return fs::file_status((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? fs::file_type::directory
                                                                      : fs::file_type::regular);
}

fs::file_status missing_or_unknown(DWORD error, std::error_code& ec) {
  ec = win32_error(error);
  return fs::file_status(not_found(error) ? fs::file_type::not_found : fs::file_type::none);
}

// The C stream over `h`, which it then owns; null (and `h` closed) when none could be made.
std::FILE* stream_over(HANDLE h, int flags, const char* mode, std::string& reason) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  std::FILE* file = fd >= 0 ? _fdopen(fd, mode) : nullptr;
  if (file == nullptr) {
    reason = std::strerror(errno);
    if (fd >= 0) {
      _close(fd);
    } else {
      CloseHandle(h);
    }
  }
  return file;
}

// `path` opened to read its attributes, the link at its end followed.
HANDLE open_followed(const fs::path& path) {
  return CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

// Standard output and error on a console. Bytes written to one are read in the
// console's code page, which garbles every name that is not ASCII; so each of the
// two on a console is put onto a pipe instead, one for both so that what they say
// keeps its order, from which a thread hands the UTF-8 to the console as UTF-16
// (WriteConsoleW). At exit the pipe is closed and the thread waited for, so
// nothing written is lost.
struct ConsoleRelay {
  HANDLE console = nullptr;  // the console the streams were on, or null
  HANDLE pipe = nullptr;     // the read end
  HANDLE thread = nullptr;
  bool output = false;  // standard output goes through it
  bool error = false;   // standard error goes through it
};
ConsoleRelay g_relay;

void write_console(std::string_view utf8) {
  const std::u16string wide = text::utf8_to_utf16(utf8);
  for (std::size_t at = 0; at < wide.size();) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 8192));
    DWORD written = 0;
    if (!WriteConsoleW(g_relay.console, wide.data() + at, piece, &written, nullptr) || written == 0) return;
    at += written;
  }
}

// How much of `bytes` ends with no UTF-8 sequence cut short: the rest waits for
// the next read.
std::size_t whole_sequences(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? bytes.size() - back : bytes.size();
  }
  return bytes.size();
}

DWORD WINAPI relay_to_console(void*) {
  std::string pending;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(g_relay.pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    pending.append(buffer, n);
    const std::size_t whole = whole_sequences(pending);
    write_console(std::string_view(pending).substr(0, whole));
    pending.erase(0, whole);
  }
  write_console(pending);
  return 0;
}

void drain_console_relay() {
  // Their descriptors are the pipe's last write ends: the thread reads to its end.
  if (g_relay.output) {
    std::fflush(stdout);
    _close(_fileno(stdout));
  }
  if (g_relay.error) {
    std::fflush(stderr);
    _close(_fileno(stderr));
  }
  WaitForSingleObject(g_relay.thread, INFINITE);
}

bool on_console(DWORD stream) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(stream), &mode) != 0;
}

void relay_console_streams() {
  const bool output = on_console(STD_OUTPUT_HANDLE);
  const bool error = on_console(STD_ERROR_HANDLE);
  if (!output && !error) return;
  // A handle of its own: moving a descriptor closes the one its stream had.
  HANDLE console = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE),
                       GetCurrentProcess(), &console, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return;
  }
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  const int fd = CreatePipe(&read_end, &write_end, nullptr, 0)
                     ? _open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_WRONLY | _O_BINARY)
                     : -1;
  if (fd < 0) {
    if (read_end != nullptr) CloseHandle(read_end);
    if (write_end != nullptr) CloseHandle(write_end);
    CloseHandle(console);
    return;
  }
  g_relay = {console, read_end, nullptr};
  g_relay.thread = CreateThread(nullptr, 0, relay_to_console, nullptr, 0, nullptr);
  if (g_relay.thread == nullptr) {
    // Left as they were: the bytes go to the console as before.
    _close(fd);
    CloseHandle(read_end);
    g_relay.console = nullptr;
    return;
  }
  g_relay.error = error && _dup2(fd, _fileno(stderr)) == 0;
  g_relay.output = output && _dup2(fd, _fileno(stdout)) == 0;
  // On a console each write went out at once; a pipe would hold standard output
  // back behind standard error until exit.
  if (g_relay.output) std::setvbuf(stdout, nullptr, _IONBF, 0);
  _close(fd);
  if (!g_relay.output && !g_relay.error) {
    // Neither was moved: with no write end left the thread ends by itself.
    WaitForSingleObject(g_relay.thread, INFINITE);
    g_relay.console = nullptr;
    return;
  }
  std::atexit(drain_console_relay);
}

// ---- Entries opened relative to a held folder (extract) ----

// Not in the headers: the listing of one name of a folder, through its handle.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context,
                                               PIO_STATUS_BLOCK status, PVOID information, ULONG length,
                                               FILE_INFORMATION_CLASS information_class, BOOLEAN single_entry,
                                               PUNICODE_STRING name, BOOLEAN restart);

constexpr ACCESS_MASK FOLDER_ACCESS = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

HANDLE handle_of(const os::HeldFolder& folder) { return reinterpret_cast<HANDLE>(folder.native); }

std::wstring wide_name(const std::string& utf8) {
  const std::u16string units = text::utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

std::string status_text(NTSTATUS status) {
  SetLastError(RtlNtStatusToDosError(status));
  return last_error_text();
}

// Opens `name` of the folder `parent` as itself, never what a link there leads
// to; `what` tells whether it was made.
NTSTATUS open_in(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG disposition, ULONG options,
                 HANDLE& out, ULONG_PTR* what = nullptr) {
  return sys::win32::open_relative(parent, name, access, SHARE_ALL, disposition, options, out, what);
}

// What the listing of `parent` shows of `name`. Unlike a handle, a listing marks
// junctions, links and, under Wine, Unix links.
struct Listed {
  bool found = false;
  DWORD attributes = 0;
  std::uint64_t id = 0;
};

Listed listed_in(HANDLE parent, const std::wstring& name) {
  Listed listed;
  // A folder handle keeps the pattern of its first listing for good: each
  // lookup lists through a handle of its own.
  HANDLE folder = nullptr;
  if (open_in(parent, L"", FILE_LIST_DIRECTORY, FILE_OPEN, FILE_DIRECTORY_FILE, folder) < 0) return listed;
  alignas(8) unsigned char buffer[sizeof(FILE_ID_BOTH_DIR_INFORMATION) + sizeof(wchar_t) * MAX_PATH];
  const USHORT bytes = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  UNICODE_STRING pattern{bytes, bytes, const_cast<wchar_t*>(name.data())};
  IO_STATUS_BLOCK status{};
  if (NtQueryDirectoryFile(folder, nullptr, nullptr, nullptr, &status, buffer, sizeof buffer,
                           FileIdBothDirectoryInformation, TRUE, &pattern, TRUE) >= 0) {
    const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(buffer);
    listed.found = true;
    listed.attributes = entry->FileAttributes;
    listed.id = static_cast<std::uint64_t>(entry->FileId.QuadPart);
  }
  CloseHandle(folder);
  return listed;
}

// The open `h`'s attributes and file id; false when the system cannot say.
bool handle_facts(HANDLE h, DWORD& attributes, std::uint64_t& id) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  FILE_INTERNAL_INFORMATION internal{};
  IO_STATUS_BLOCK status{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
      NtQueryInformationFile(h, &status, &internal, sizeof internal, FileInternalInformation) < 0) {
    return false;
  }
  attributes = tag.FileAttributes;
  id = static_cast<std::uint64_t>(internal.IndexNumber.QuadPart);
  return true;
}

// What is there, in words, from its listed attributes.
std::string kind_of(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "a symbolic link or junction";
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "a folder";
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return "a device";
  return "a file";
}

}  // namespace

namespace os {

bool stderr_is_terminal() { return g_relay.error || on_console(STD_ERROR_HANDLE); }

void use_binary_standard_streams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  relay_console_streams();
}

names::Rules native_name_rules() { return names::Rules::windows; }

unsigned long process_id() { return GetCurrentProcessId(); }

fs::path path_from_utf8(std::string_view utf8) {
  const std::u16string wide = text::utf8_to_utf16(utf8);
  return fs::path(std::wstring(reinterpret_cast<const wchar_t*>(wide.data()), wide.size()));
}

std::optional<std::string> utf8_from_path(const fs::path& path) { return text::utf16_to_utf8(units(path.native())); }

std::string shown_path(const fs::path& path) { return text::display_utf16(units(path.native())); }

OpenedFile open_for_reading(const fs::path& path) {
  OpenedFile opened;
  // The C runtime hands the path to CreateFileW as it is, the extended form too.
  opened.file = _wfopen(system_path(path).c_str(), L"rb");
  if (opened.file == nullptr) opened.reason = std::strerror(errno);
  return opened;
}

bool is_readable(const fs::path& path) {
  const HANDLE h = CreateFileW(system_path(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

fs::file_status symlink_status(const fs::path& path, std::error_code& ec) {
  ec.clear();
  // The listing of its folder: it marks links that a handle opened to one does not.
  WIN32_FIND_DATAW found;
  const HANDLE find =
      FindFirstFileExW(system_path(path).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A drive's or share's root is in no listing: nothing there is a link.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_INVALID_NAME) return os::status(path, ec);
    return missing_or_unknown(error, ec);
  }
  FindClose(find);
  return status_of(found.dwFileAttributes, (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
}

fs::file_status status(const fs::path& path, std::error_code& ec) {
  ec.clear();
  const HANDLE h = open_followed(path);
  if (h == INVALID_HANDLE_VALUE) return missing_or_unknown(GetLastError(), ec);
  FILE_ATTRIBUTE_TAG_INFO info{};
  const bool known = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) != 0;
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!known) return missing_or_unknown(error, ec);
  return status_of(info.FileAttributes, false);
}

std::uint64_t file_size(const fs::path& path, std::error_code& ec) {
  ec.clear();
  const HANDLE h = open_followed(path);
  if (h == INVALID_HANDLE_VALUE) {
    ec = win32_error(GetLastError());
    return static_cast<std::uint64_t>(-1);
  }
  FILE_STANDARD_INFO info{};
  const bool known = GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) != 0;
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!known) {
    ec = win32_error(error);
    return static_cast<std::uint64_t>(-1);
  }
  return static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
}

Failure make_directories(const fs::path& dir) {
  std::vector<fs::path> missing;
  for (fs::path at = dir; !at.empty(); at = at.parent_path()) {
    std::error_code ec;
    if (fs::is_directory(os::status(at, ec)) || at == at.parent_path()) break;
    missing.push_back(at);
  }
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    if (!CreateDirectoryW(system_path(*at).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return last_error_text();
    }
  }
  return {};
}

Failure list_directory(const fs::path& dir, std::vector<fs::path>& entries) {
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileExW((system_path(dir) + L"\\*").c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  // Every folder lists "." at least: no listing at all is a failure, never an
  // empty folder.
  if (find == INVALID_HANDLE_VALUE) return last_error_text();
  DWORD error = ERROR_SUCCESS;
  for (;;) {
    const std::wstring_view name(found.cFileName);
    if (name != L"." && name != L"..") entries.push_back(dir / fs::path(std::wstring(name)));
    if (!FindNextFileW(find, &found)) {
      error = GetLastError();
      break;
    }
  }
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) return error_text(error);
  return {};
}

OpenedFile create_for_writing(const fs::path& path) {
  OpenedFile opened;
  // Shared for deletion, so the interrupt handler can remove it while it is open.
  const HANDLE h = CreateFileW(system_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    opened.reason = last_error_text();
    return opened;
  }
  opened.file = stream_over(h, _O_WRONLY, "wb", opened.reason);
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
  if (MoveFileExW(system_path(from).c_str(), system_path(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {};
  }
  return last_error_text();
}

void remove_file(const fs::path& path) { DeleteFileW(system_path(path).c_str()); }

Failure arm_interrupt_cleanup(const fs::path& temp) {
  {
    const std::lock_guard lock(g_temp_mutex);
    g_temp_path = system_path(temp);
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

HeldFolder::~HeldFolder() {
  if (native != -1) CloseHandle(handle_of(*this));
}

Failure open_folder(const fs::path& path, HeldFolder& out) {
  const Failure made = make_directories(path);
  // Followed as the system resolves it: the folder and those above it may be links.
  const HANDLE h = CreateFileW(system_path(path).c_str(), FOLDER_ACCESS | SYNCHRONIZE, SHARE_ALL, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return made ? made : last_error_text();
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
      (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(h);
    return "not a folder";
  }
  out.native = reinterpret_cast<std::intptr_t>(h);
  return {};
}

Failure open_subfolder(const HeldFolder& parent, const std::string& name, HeldFolder& out) {
  const std::wstring wide = wide_name(name);
  HANDLE h = nullptr;
  const NTSTATUS status = open_in(handle_of(parent), wide, FOLDER_ACCESS, FILE_OPEN_IF,
                                  FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, h);
  const Listed listed = listed_in(handle_of(parent), wide);
  if (status < 0) {
    if (listed.found) return kind_of(listed.attributes) + ", not a folder";
    return status_text(status);
  }
  // Checked on the handle and in the listing, for folders just made too: the
  // listing must show no link, and the very folder the handle holds where the
  // file system lists ids (one may list none: 0).
  DWORD attributes = 0;
  std::uint64_t id = 0;
  const bool known = handle_facts(h, attributes, id);
  if (!known || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !listed.found ||
      (listed.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (listed.id != 0 && listed.id != id)) {
    CloseHandle(h);
    return (listed.found ? kind_of(listed.attributes | FILE_ATTRIBUTE_REPARSE_POINT) : std::string("something")) +
           ", not a folder";
  }
  out.native = reinterpret_cast<std::intptr_t>(h);
  return {};
}

OpenedFile create_new_file(const HeldFolder& folder, const std::string& name, std::uint32_t) {
  OpenedFile opened;
  HANDLE h = nullptr;
  // FILE_CREATE makes a new entry or fails: no link there can redirect it.
  const NTSTATUS status =
      open_in(handle_of(folder), wide_name(name), GENERIC_WRITE | DELETE, FILE_CREATE, FILE_NON_DIRECTORY_FILE, h);
  if (status < 0) {
    opened.reason = status_text(status);
    return opened;
  }
  opened.file = stream_over(h, _O_WRONLY, "wb", opened.reason);
  return opened;
}

Failure replace_in_folder(const HeldFolder& folder, const std::string& from, const std::string& to) {
  const std::wstring target = wide_name(to);
  const Listed there = listed_in(handle_of(folder), target);
  if (there.found &&
      (there.attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return kind_of(there.attributes) + ", not a regular file";
  }
  HANDLE h = nullptr;
  const NTSTATUS opened = open_in(handle_of(folder), wide_name(from), DELETE, FILE_OPEN, FILE_NON_DIRECTORY_FILE, h);
  if (opened < 0) return "cannot open " + from + ": " + status_text(opened);
  // Renamed by its handle into the held folder: the entry there is replaced, a
  // link as itself, and nothing is written through it. (The Win32 form of this
  // call would make the name a full path, which no folder handle may take.)
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) + target.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = handle_of(folder);
  rename->FileNameLength = static_cast<ULONG>(target.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, target.data(), target.size() * sizeof(wchar_t));
  IO_STATUS_BLOCK status{};
  const NTSTATUS renamed =
      NtSetInformationFile(h, &status, rename, static_cast<ULONG>(buffer.size()), FileRenameInformation);
  Failure failure;
  if (renamed < 0) failure = "cannot rename " + from + ": " + status_text(renamed);
  CloseHandle(h);
  return failure;
}

void remove_in_folder(const HeldFolder& folder, const std::string& name) {
  HANDLE h = nullptr;
  if (open_in(handle_of(folder), wide_name(name), DELETE, FILE_OPEN, FILE_NON_DIRECTORY_FILE, h) < 0) return;
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
  CloseHandle(h);
}

}  // namespace os
