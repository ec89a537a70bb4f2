// Platform seam for Windows: files, folders and the known folder.
#include <windows.h>
#include <objbase.h>
// The one known-folder GUID used is defined here, so libuuid's table of them all
// is not linked in.
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <winternl.h>

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "paths.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "win32/files.hpp"

// ntdll's own, which the headers leave out.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context,
                                               PIO_STATUS_BLOCK status, PVOID buffer, ULONG length,
                                               FILE_INFORMATION_CLASS kind, BOOLEAN single_entry, PUNICODE_STRING mask,
                                               BOOLEAN restart_scan);

namespace platform {

std::wstring win32::native_form(std::u16string_view path) {
  std::u16string text(path);
  if (paths::needs_extended_form(path)) {
    std::wstring full(512, L'\0');
    for (;;) {
      const DWORD n = GetFullPathNameW(reinterpret_cast<const wchar_t*>(text.c_str()), static_cast<DWORD>(full.size()),
                                       full.data(), nullptr);
      if (n == 0) break;  // left as it is: the call that uses it reports the error
      if (n < full.size()) {
        text = paths::extended_form(std::u16string_view(reinterpret_cast<const char16_t*>(full.data()), n));
        break;
      }
      full.resize(n);
    }
  }
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

struct OpenFolders {
  SRWLOCK lock = SRWLOCK_INIT;
  HANDLE root = INVALID_HANDLE_VALUE;
  std::unordered_map<std::u16string, HANDLE> below;  // by their path from the root
  std::optional<std::uint64_t> volume;               // the root's volume serial, once asked
};

namespace {

using win32::native_form;
using win32::SHARE_ALL;

OsError last_error() { return OsError{GetLastError()}; }

std::optional<OsError> write_all(HANDLE h, Pieces pieces) {
  for (std::span<const std::uint8_t> contents : pieces) {
    while (!contents.empty()) {
      DWORD put = 0;
      const std::size_t chunk = contents.size() < WRITE_PIECE ? contents.size() : WRITE_PIECE;
      if (!WriteFile(h, contents.data(), static_cast<DWORD>(chunk), &put, nullptr) || put == 0) {
        return put == 0 && GetLastError() == ERROR_SUCCESS ? OsError{ERROR_WRITE_FAULT} : last_error();
      }
      contents = contents.subspan(put);
    }
  }
  return std::nullopt;
}

// What the listing of its folder says of `path`: its attributes, or the error.
// Listings mark junctions, links and, under Wine, Unix links, which a handle
// opened to one does not.
DWORD listed_attributes(const std::u16string& path, DWORD& attributes) {
  WIN32_FIND_DATAW found;
  const HANDLE find =
      FindFirstFileExW(native_form(path).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  // Wine says "no more files" for an entry gone between its folder's listing and its own.
  if (find == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : GetLastError();
  FindClose(find);
  attributes = found.dwFileAttributes;
  return ERROR_SUCCESS;
}

bool listed_as_reparse_point(const std::u16string& path) {
  DWORD attributes = 0;
  return listed_attributes(path, attributes) == ERROR_SUCCESS && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Nothing there, or no folder to hold it.
bool absent(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// A name a listing would read as a pattern: only a handle can tell of it.
bool pattern_name(std::u16string_view name) { return name.find_first_of(u"*?<>\"") != std::u16string_view::npos; }

std::wstring_view wide(std::u16string_view text) {
  return {reinterpret_cast<const wchar_t*>(text.data()), text.size()};
}

// The attributes of the open `h`, from its reparse tag: GetFileInformationByHandle
// would also ask for the volume, which Wine answers through its mount manager,
// another process, for every folder of every file.
DWORD handle_attributes(HANDLE h, DWORD& attributes) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return GetLastError();
  attributes = info.FileAttributes;
  return ERROR_SUCCESS;
}

// Keeps `h` in `out` when it shows itself to be no reparse point; closes it otherwise.
DWORD keep_unless_reparse_point(HANDLE h, HANDLE& out) {
  DWORD attributes = 0;
  if (handle_attributes(h, attributes) != ERROR_SUCCESS || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(h);
    return ERROR_CANT_ACCESS_FILE;
  }
  out = h;
  return ERROR_SUCCESS;
}

constexpr ACCESS_MASK FOLDER_ACCESS = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

// Off only in a stub built for bench/run, whose row shows what the folders'
// listing checks cost a start; the launcher always checks.
#ifdef KELVANTO_BENCH_UNLISTED_FOLDERS
constexpr bool CHECK_FOLDER_LISTINGS = false;
#else
constexpr bool CHECK_FOLDER_LISTINGS = true;
#endif

// Opens `path` by its path, as NtCreateFile's `disposition` and `options` ask
// (FILE_OPEN, FILE_OPEN_IF or FILE_CREATE; a directory or not), itself and not
// what a link there leads to.
DWORD open_by_path(const std::u16string& path, ACCESS_MASK access, ULONG disposition, ULONG options, HANDLE& out,
                   ULONG_PTR& what) {
  const std::wstring native = native_form(path);
  const bool directory = (options & FILE_DIRECTORY_FILE) != 0;
  what = FILE_OPENED;
  if (directory && disposition != FILE_OPEN) {
    if (CreateDirectoryW(native.c_str(), nullptr)) {
      what = FILE_CREATED;
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
      return GetLastError();
    }
  }
  const DWORD creation = directory || disposition == FILE_OPEN ? OPEN_EXISTING
                         : disposition == FILE_CREATE          ? CREATE_NEW
                                                               : OPEN_ALWAYS;
  DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | (directory ? FILE_FLAG_BACKUP_SEMANTICS : 0);
  if ((options & FILE_SEQUENTIAL_ONLY) != 0) flags |= FILE_FLAG_SEQUENTIAL_SCAN;
  const HANDLE h = CreateFileW(native.c_str(), access, SHARE_ALL, nullptr, creation, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  if (creation == CREATE_NEW || (creation == OPEN_ALWAYS && GetLastError() != ERROR_ALREADY_EXISTS)) {
    what = FILE_CREATED;
  }
  DWORD attributes = 0;
  if (directory &&
      (handle_attributes(h, attributes) != ERROR_SUCCESS || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)) {
    CloseHandle(h);
    return ERROR_DIRECTORY;
  }
  out = h;
  return ERROR_SUCCESS;
}

// Opens the entry `name` of the folder open as `parent` (`path` is its own path):
// relative to the folder's handle, or, when the Windows path rules would hand the
// file system another name (trailing dots and spaces, device names), by its path,
// so it means what it means to every other program. The system's error.
DWORD open_entry(HANDLE parent, const std::u16string& path, std::u16string_view name, ACCESS_MASK access,
                 ULONG disposition, ULONG options, HANDLE& out, ULONG_PTR& what) {
  if (paths::rewritten_by_win32(name)) return open_by_path(path, access, disposition, options, out, what);
  const NTSTATUS status = win32::open_relative(parent, wide(name), access, SHARE_ALL, disposition, options, out, &what);
  return status < 0 ? RtlNtStatusToDosError(status) : ERROR_SUCCESS;
}

// The file id of the open `h`, 0 when unknown; the index GetFileInformationByHandle
// gives, without the volume query it adds.
std::int64_t handle_id(HANDLE h) {
  FILE_INTERNAL_INFORMATION info{};
  IO_STATUS_BLOCK status{};
  return NtQueryInformationFile(h, &status, &info, sizeof info, FileInternalInformation) < 0
             ? 0
             : info.IndexNumber.QuadPart;
}

// What the listing of the folder open as `parent` says of its entry `name`: its
// attributes and file id, through a handle of its own (the search a handle
// makes is its own, and `parent` is shared).
DWORD listed_entry(HANDLE parent, std::u16string_view name, DWORD& attributes, std::int64_t& id) {
  HANDLE folder = nullptr;
  NTSTATUS result = win32::open_relative(parent, L"", FILE_LIST_DIRECTORY, SHARE_ALL, FILE_OPEN,
                                         FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, folder);
  if (result < 0) return RtlNtStatusToDosError(result);
  alignas(8) unsigned char buffer[sizeof(FILE_ID_BOTH_DIR_INFO) + 512 * sizeof(wchar_t)];
  const USHORT bytes = static_cast<USHORT>(name.size() * sizeof(char16_t));
  UNICODE_STRING mask{bytes, bytes, const_cast<wchar_t*>(wide(name).data())};
  IO_STATUS_BLOCK status{};
  result = NtQueryDirectoryFile(folder, nullptr, nullptr, nullptr, &status, buffer, sizeof buffer,
                                FileIdBothDirectoryInformation, TRUE, &mask, TRUE);
  CloseHandle(folder);
  // Not listed (STATUS_NO_SUCH_FILE, or the warning STATUS_NO_MORE_FILES): gone
  // since it was opened, swapped or moved away.
  constexpr NTSTATUS NO_SUCH_FILE = static_cast<NTSTATUS>(0xC000000F),
                     NO_MORE_FILES = static_cast<NTSTATUS>(0x80000006);
  if (result == NO_SUCH_FILE || result == NO_MORE_FILES) return ERROR_FILE_NOT_FOUND;
  if (result != 0) return RtlNtStatusToDosError(result);
  const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer);
  attributes = entry->FileAttributes;
  id = entry->FileId.QuadPart;
  return ERROR_SUCCESS;
}

// ERROR_SUCCESS when the folder open as `h` is the entry `name` of `parent` as
// its listing shows it: no reparse point, and with the handle's file id. A
// listing marks Wine's Unix links, which a handle opened through one does not;
// the id tells of a folder swapped between the open and the listing, one made
// here included. A name the Windows path rules rewrite is listed by its `path`,
// which tells no id, and a file system may list none (0).
DWORD check_listed(HANDLE parent, const std::u16string& path, std::u16string_view name, HANDLE h) {
  DWORD attributes = 0;
  std::int64_t id = 0;
  const bool by_path = paths::rewritten_by_win32(name);
  DWORD error = by_path ? listed_attributes(path, attributes) : listed_entry(parent, name, attributes, id);
  if (error != ERROR_SUCCESS) return error;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return ERROR_CANT_ACCESS_FILE;
  return id == 0 || id == handle_id(h) ? ERROR_SUCCESS : ERROR_CANT_ACCESS_FILE;
}

// Opens the folder `name` of the one open as `parent` (`path` is the folder's
// own path) when it is a directory and no reparse point; made first when
// `create` and it is missing. Checked on the handle and in its listing
// (`check_listed`), made here or not; a name the listing would read as a pattern
// is left to the handle. Opened before it is looked up: a missing folder then
// costs Wine one round trip to its server, not four.
DWORD open_folder(HANDLE parent, const std::u16string& path, std::u16string_view name, bool create, HANDLE& out) {
  HANDLE h = nullptr;
  ULONG_PTR what = 0;
  if (const DWORD error = open_entry(parent, path, name, FOLDER_ACCESS, create ? FILE_OPEN_IF : FILE_OPEN,
                                     FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, h, what)) {
    return error;
  }
  if (CHECK_FOLDER_LISTINGS && !pattern_name(name)) {
    if (const DWORD error = check_listed(parent, path, name, h)) {
      CloseHandle(h);
      return error;
    }
  }
  return keep_unless_reparse_point(h, out);
}

// Opens the file `name` of the folder open as `parent` (`path` is the file's own
// path) itself, never what a junction or link there leads to, and checks on the
// handle that it is no reparse point. A file opened or created whether or not it
// exists (FILE_OPEN_IF) is looked up in its folder's listing first, which marks
// Wine's Unix links; one only opened needs the listing only to tell why an open
// failed, one only created none (nothing may be there). Each costs Wine a round
// trip to its server. A Unix link to a file Wine resolves: it cannot be told from the file.
DWORD open_file(HANDLE parent, const std::u16string& path, std::u16string_view name, ACCESS_MASK access,
                ULONG disposition, ULONG options, HANDLE& out, ULONG_PTR* what = nullptr) {
  const bool listing_first = disposition == FILE_OPEN_IF;
  if (listing_first && listed_as_reparse_point(path)) return ERROR_CANT_ACCESS_FILE;
  HANDLE h = nullptr;
  ULONG_PTR opened = 0;
  if (const DWORD error = open_entry(parent, path, name, access | FILE_READ_ATTRIBUTES, disposition,
                                     options | FILE_NON_DIRECTORY_FILE, h, opened)) {
    const bool look_after = disposition == FILE_OPEN;
    return look_after && !absent(error) && listed_as_reparse_point(path) ? ERROR_CANT_ACCESS_FILE : error;
  }
  if (what != nullptr) *what = opened;
  return keep_unless_reparse_point(h, out);
}

// True when the file open as `h` has another name too: a hard link, perhaps from
// outside the installation, whose contents a write through it would change.
bool shares_its_contents(HANDLE h) {
  FILE_STANDARD_INFO info{};
  return GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) && info.NumberOfLinks > 1;
}

// Marks the entry open as `h` (with DELETE) to go when its last handle closes,
// and closes `h`. The system's error when it cannot: a file in use without
// delete sharing, a mapped program, a folder that is not empty.
DWORD delete_opened(HANDLE h) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  const DWORD error = SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)
                          ? ERROR_SUCCESS
                          : GetLastError();
  CloseHandle(h);
  return error;
}

// Removes the name of the file open as `h`, and closes it: the file's other names
// keep their contents. The error when it cannot (the file is left as it was).
DWORD unlink_opened(HANDLE h) {
  const HANDLE for_delete = ReOpenFile(h, DELETE, SHARE_ALL, 0);
  const DWORD error = for_delete == INVALID_HANDLE_VALUE ? GetLastError() : delete_opened(for_delete);
  CloseHandle(h);
  return error;
}

// The error of opening `root`, ERROR_SUCCESS once it is open in `open`. Under its lock.
DWORD open_root_locked(OpenFolders& open, const NativePath& root) {
  if (open.root != INVALID_HANDLE_VALUE) return ERROR_SUCCESS;
  // Followed as the system resolves it: the root and the folders above it may be links.
  const HANDLE h = CreateFileW(native_form(root).c_str(), FOLDER_ACCESS | SYNCHRONIZE, SHARE_ALL, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD attributes = 0;
  DWORD error = handle_attributes(h, attributes);
  if (error == ERROR_SUCCESS && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) error = ERROR_DIRECTORY;
  if (error != ERROR_SUCCESS) {
    CloseHandle(h);
    return error;
  }
  open.root = h;
  return ERROR_SUCCESS;
}

// The folder holding the last component of a path walked below an InsideDir's
// root: one it holds, or one of its own once the InsideDir holds as many as it
// may; its path; or the error that stopped the walk.
struct Walked {
  HANDLE folder = INVALID_HANDLE_VALUE;
  HANDLE own = INVALID_HANDLE_VALUE;
  std::u16string path;
  std::u16string leaf;
  DWORD error = ERROR_SUCCESS;

  Walked() = default;
  Walked(const Walked&) = delete;
  Walked& operator=(const Walked&) = delete;
  ~Walked() {
    if (own != INVALID_HANDLE_VALUE) CloseHandle(own);
  }
};

// The deepest of `folders` (paths from the root, outermost first) that `open`
// holds, as its index + 1 (0: none), with its handle in `folder`. Under its lock.
std::size_t deepest_held(OpenFolders& open, const std::vector<std::u16string>& folders, HANDLE& folder) {
  folder = open.root;
  for (std::size_t held = folders.size(); held > 0; --held) {
    if (const auto it = open.below.find(folders[held - 1]); it != open.below.end()) {
      folder = it->second;
      return held;
    }
  }
  return 0;
}

// Walks `relative` from the root through the folders `inside` holds; the ones on
// the way it does not hold yet are opened and checked, and kept while there is
// room. Under the lock, so no folder is opened twice: the system serves such
// opens one at a time anyway (Wine's server), or in microseconds.
void walk_to_parent(InsideDir& inside, std::u16string_view relative, bool create, Walked& walked) {
  std::optional<paths::InsideSteps<std::u16string>> steps = paths::inside_steps(relative);
  if (!steps) {
    walked.error = ERROR_ACCESS_DENIED;  // the walk stays inside the root
    return;
  }
  OpenFolders& open = *inside.open;
  const std::vector<std::u16string>& folders = steps->folders;
  AcquireSRWLockExclusive(&open.lock);
  walked.error = open_root_locked(open, inside.root);
  std::size_t i = walked.error == ERROR_SUCCESS ? deepest_held(open, folders, walked.folder) : folders.size();
  for (; walked.error == ERROR_SUCCESS && i < folders.size(); ++i) {
    const std::size_t name_at = i == 0 ? 0 : folders[i - 1].size() + 1;
    HANDLE sub = INVALID_HANDLE_VALUE;
    walked.error = open_folder(walked.folder, inside.root + u"\\" + folders[i],
                               std::u16string_view(folders[i]).substr(name_at), create, sub);
    if (walked.error != ERROR_SUCCESS) break;
    if (walked.own != INVALID_HANDLE_VALUE) CloseHandle(walked.own);  // the parent, of its own: done with
    walked.own = INVALID_HANDLE_VALUE;
    if (open.below.size() < MOST_OPEN_FOLDERS) {
      open.below.emplace(folders[i], sub);
    } else {
      walked.own = sub;
    }
    walked.folder = sub;
  }
  ReleaseSRWLockExclusive(&open.lock);
  if (walked.error != ERROR_SUCCESS) return;
  walked.path = folders.empty() ? inside.root : inside.root + u"\\" + folders.back();
  walked.leaf = std::move(steps->leaf);
}

bool can_open_native(const std::wstring& path) {
  const HANDLE h = CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD attributes = 0;
  const bool ok = handle_attributes(h, attributes) == ERROR_SUCCESS;
  CloseHandle(h);
  return ok;
}

}  // namespace

std::optional<NativePath> local_app_data() {
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  const std::size_t length = result == S_OK && folder != nullptr ? static_cast<std::size_t>(lstrlenW(folder)) : 0;
  const std::optional<std::u16string> text =
      paths::known_folder(result, reinterpret_cast<const char16_t*>(folder), length);
  // Released once, on success and failure alike (the pointer may be null).
  CoTaskMemFree(folder);
  if (!text) return std::nullopt;
  return *text;
}

bool can_open(const NativePath& path) { return can_open_native(native_form(path)); }

bool make_dir(const NativePath& dir) {
  return CreateDirectoryW(native_form(dir).c_str(), nullptr) != 0 || GetLastError() == ERROR_ALREADY_EXISTS;
}

InputFile::~InputFile() {
  if (native != -1) CloseHandle(reinterpret_cast<HANDLE>(native));
}

std::optional<OsError> open_for_reading(const NativePath& path, InputFile& out) {
  const HANDLE h = CreateFileW(native_form(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  InputFile opened;
  opened.native = reinterpret_cast<std::intptr_t>(h);
  out = std::move(opened);
  return std::nullopt;
}

ReadChunk read_chunk(InputFile& file, std::span<std::uint8_t> buffer) {
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(buffer.size() < (1u << 30) ? buffer.size() : (1u << 30));
  if (!ReadFile(reinterpret_cast<HANDLE>(file.native), buffer.data(), wanted, &got, nullptr)) {
    return ReadChunk{0, last_error()};
  }
  return ReadChunk{got, std::nullopt};
}

std::optional<OsError> write_file(const NativePath& path, std::span<const std::uint8_t> contents) {
  const HANDLE h = CreateFileW(native_form(path).c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  const std::span<const std::uint8_t> one[] = {contents};
  std::optional<OsError> error = write_all(h, one);
  if (error) {
    (void)unlink_opened(h);
  } else {
    CloseHandle(h);
  }
  return error;
}

bool is_missing(OsError error) {
  // ERROR_CANT_ACCESS_FILE: a reparse point below the root.
  return error.code == ERROR_FILE_NOT_FOUND || error.code == ERROR_PATH_NOT_FOUND || error.code == ERROR_DIRECTORY ||
         error.code == ERROR_CANT_ACCESS_FILE;
}

InsideDir::InsideDir(NativePath root_path) : root(std::move(root_path)), open(std::make_unique<OpenFolders>()) {}

InsideDir::~InsideDir() {
  for (const auto& [path, h] : open->below) CloseHandle(h);
  if (open->root != INVALID_HANDLE_VALUE) CloseHandle(open->root);
}

bool open_root(InsideDir& inside) {
  AcquireSRWLockExclusive(&inside.open->lock);
  const DWORD error = open_root_locked(*inside.open, inside.root);
  ReleaseSRWLockExclusive(&inside.open->lock);
  return error == ERROR_SUCCESS;
}

bool make_dirs(InsideDir& inside, const NativePath& dir) {
  Walked walked;
  walk_to_parent(inside, dir + u"\\.", true, walked);
  return walked.error == ERROR_SUCCESS;
}

std::optional<OsError> open_for_reading(InsideDir& inside, const NativePath& path, InputFile& out) {
  Walked walked;
  walk_to_parent(inside, path, false, walked);
  if (walked.error != ERROR_SUCCESS) return OsError{walked.error};
  HANDLE h = nullptr;
  if (const DWORD error = open_file(walked.folder, walked.path + u"\\" + walked.leaf, walked.leaf, GENERIC_READ,
                                    FILE_OPEN, FILE_SEQUENTIAL_ONLY, h)) {
    return OsError{error};
  }
  InputFile opened;
  opened.native = reinterpret_cast<std::intptr_t>(h);
  out = std::move(opened);
  return std::nullopt;
}

std::optional<OsError> open_program(InsideDir& inside, const NativePath& path, InputFile& out) {
  Walked walked;
  walk_to_parent(inside, path, false, walked);
  if (walked.error != ERROR_SUCCESS) return OsError{walked.error};
  if (walked.leaf.empty()) return OsError{ERROR_ACCESS_DENIED};
  HANDLE h = nullptr;
  if (const DWORD error = open_file(walked.folder, walked.path + u"\\" + walked.leaf, walked.leaf, FILE_READ_ATTRIBUTES,
                                    FILE_OPEN, 0, h)) {
    return OsError{error};
  }
  InputFile opened;
  opened.native = reinterpret_cast<std::intptr_t>(h);
  out = std::move(opened);
  return std::nullopt;
}

std::optional<OsError> write_file(InsideDir& inside, const NativePath& path, Pieces pieces) {
  Walked walked;
  walk_to_parent(inside, path, false, walked);
  if (walked.error != ERROR_SUCCESS) return OsError{walked.error};
  if (walked.leaf.empty()) return OsError{ERROR_DIRECTORY};
  HANDLE h = nullptr;
  ULONG_PTR what = 0;
  // Made new where nothing is there, a link included. Else opened, checked, then
  // truncated: FILE_OVERWRITE_IF would replace a link before the check. A file
  // with other names is not written through: its name is removed, and made anew.
  const std::u16string file = walked.path + u"\\" + walked.leaf;
  DWORD error = open_file(walked.folder, file, walked.leaf, GENERIC_WRITE, FILE_CREATE, 0, h, &what);
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    error = open_file(walked.folder, file, walked.leaf, GENERIC_WRITE, FILE_OPEN_IF, 0, h, &what);
  }
  if (error == ERROR_SUCCESS && what != FILE_CREATED && shares_its_contents(h)) {
    error = unlink_opened(h);
    if (error == ERROR_SUCCESS)
      error = open_file(walked.folder, file, walked.leaf, GENERIC_WRITE, FILE_CREATE, 0, h, &what);
  }
  if (error != ERROR_SUCCESS) return OsError{error};
  if (what != FILE_CREATED && !SetEndOfFile(h)) {
    const OsError failed = last_error();
    CloseHandle(h);
    return failed;
  }
  // A write that fails part-way (a full disk) takes the file's name away, so no
  // file is left cut short where a program would load it.
  std::optional<OsError> failed = write_all(h, pieces);
  if (failed) {
    (void)unlink_opened(h);
  } else {
    CloseHandle(h);
  }
  return failed;
}

std::optional<OsError> write_file(InsideDir& inside, const NativePath& path, std::span<const std::uint8_t> contents) {
  const std::span<const std::uint8_t> one[] = {contents};
  return write_file(inside, path, one);
}

// Windows writes every file under its own name.
void remove_leftover(InsideDir& /*inside*/, const NativePath& /*path*/) {}

void drop_resident_pages(std::span<const std::uint8_t> bytes) {
  // Unlocking pages that are not locked takes them out of the working set.
  if (!bytes.empty()) (void)VirtualUnlock(const_cast<std::uint8_t*>(bytes.data()), bytes.size());
}

// The system reads a mapped image's pages as they are touched.
void expect_reads(std::span<const std::uint8_t> /*bytes*/, bool /*scattered*/) {}

void read_ahead(std::span<const std::uint8_t> /*bytes*/, std::span<const install_record_format::ByteRange> /*ranges*/) {
}

}  // namespace platform

// ---- The installation record ----
// Called only for files a newer payload dropped, never on an up-to-date start:
// cold, so the walk is called rather than copied into them (the stub's size).

namespace platform {

namespace {

// The full path the system gives for the open `h`, links resolved; empty when it gives none.
std::wstring final_path(HANDLE h) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return {};
    const bool fits = n < path.size();
    path.resize(n);
    if (fits) return path;
  }
}

// True when the file open as `h` is the entry `leaf` of the folder open as
// `folder` by the paths the system gives for both. Under Wine a Unix link opens
// as the file it leads to, which no attribute or listing tells from the file
// itself, and its removal would take that file away: its path is the target's.
bool is_entry_of(HANDLE h, HANDLE folder, std::u16string_view leaf) {
  const std::wstring file = final_path(h);
  const std::wstring expected = final_path(folder) + L"\\" + std::wstring(wide(leaf));
  return !file.empty() && file.size() == expected.size() &&
         CompareStringOrdinal(file.data(), static_cast<int>(file.size()), expected.data(),
                              static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
}

// Opens the entry of the folder `walked` reached for deleting, as itself: a file,
// or with `folder` a directory. Kept only when it is no reparse point and the path
// the system gives for it is its own name there: under Wine a handle opened
// through a Unix link is what the link leads to, which only that path tells. The
// system's error, or ERROR_CANT_ACCESS_FILE for anything else there.
DWORD open_to_delete(const Walked& walked, bool folder, HANDLE& out) {
  constexpr NTSTATUS FILE_IS_A_DIRECTORY = static_cast<NTSTATUS>(0xC00000BA);
  HANDLE h = nullptr;
  const NTSTATUS status =
      win32::open_relative(walked.folder, wide(walked.leaf), DELETE | FILE_READ_ATTRIBUTES, SHARE_ALL, FILE_OPEN,
                           folder ? FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT : FILE_NON_DIRECTORY_FILE, h);
  if (status == FILE_IS_A_DIRECTORY) return ERROR_CANT_ACCESS_FILE;
  if (status < 0) return RtlNtStatusToDosError(status);
  if (keep_unless_reparse_point(h, h) != ERROR_SUCCESS) return ERROR_CANT_ACCESS_FILE;
  if (!is_entry_of(h, walked.folder, walked.leaf)) {
    CloseHandle(h);
    return ERROR_CANT_ACCESS_FILE;
  }
  out = h;
  return ERROR_SUCCESS;
}

}  // namespace

[[gnu::cold]] RemoveOutcome remove_file(InsideDir& inside, const NativePath& path, OsError& error) {
  Walked walked;
  walk_to_parent(inside, path, false, walked);
  if (walked.error != ERROR_SUCCESS || walked.leaf.empty()) return RemoveOutcome::missing;
  HANDLE h = nullptr;
  DWORD failed = open_to_delete(walked, false, h);
  if (failed == ERROR_CANT_ACCESS_FILE) return RemoveOutcome::not_a_file;  // a link or a folder: passed over
  if (failed == ERROR_SUCCESS) failed = delete_opened(h);
  if (failed == ERROR_SUCCESS) return RemoveOutcome::removed;
  error = OsError{failed};
  return absent(failed) ? RemoveOutcome::missing : RemoveOutcome::failed;  // else (in use, say) it stays
}

[[gnu::cold]] bool remove_empty_folder(InsideDir& inside, const NativePath& dir) {
  const std::optional<paths::InsideSteps<std::u16string>> steps = paths::inside_steps(dir + u"\\.");
  if (!steps || steps->folders.empty()) return false;
  AcquireSRWLockExclusive(&inside.open->lock);
  if (const auto it = inside.open->below.find(steps->folders.back()); it != inside.open->below.end()) {
    CloseHandle(it->second);
    inside.open->below.erase(it);
  }
  ReleaseSRWLockExclusive(&inside.open->lock);
  Walked walked;
  walk_to_parent(inside, dir, false, walked);
  HANDLE h = nullptr;
  return walked.error == ERROR_SUCCESS && !walked.leaf.empty() && open_to_delete(walked, true, h) == ERROR_SUCCESS &&
         delete_opened(h) == ERROR_SUCCESS;
}

[[gnu::cold]] std::optional<OsError> replace_whole_file(const NativePath& path,
                                                        std::span<const std::uint8_t> contents) {
  const NativePath temporary = path + u".new";
  std::optional<OsError> error = write_file(temporary, contents);
  if (!error && !MoveFileExW(native_form(temporary).c_str(), native_form(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = last_error();
  }
  if (error) DeleteFileW(native_form(temporary).c_str());
  return error;
}

}  // namespace platform

// ---- Files written while their contents are still being made ----

namespace platform {

// Never opened: a destination is opened only once its contents are checked, so
// that one in use is passed over before anything of the new contents is written.
void close_unnamed(std::intptr_t /*native*/) {}

std::optional<OsError> open_unnamed(InsideDir& /*inside*/, const NativePath& /*path*/,
                                    std::span<const std::uint8_t> /*start*/, UnnamedFile& /*out*/) {
  return OsError{ERROR_NOT_SUPPORTED};
}

std::optional<OsError> append_unnamed(UnnamedFile& /*file*/, std::span<const std::uint8_t> /*bytes*/) {
  return OsError{ERROR_NOT_SUPPORTED};
}

std::optional<OsError> place_unnamed(InsideDir& /*inside*/, const NativePath& /*path*/, UnnamedFile& /*file*/) {
  return OsError{ERROR_NOT_SUPPORTED};
}

}  // namespace platform

// ---- The quick check ----

namespace platform {

namespace {

// The serial of the root's volume, asked once a run: every file the walk reaches
// is on it (a mount point below the root is a reparse point, never walked into),
// and under Wine each volume query is a round trip to its mount manager (about
// 0.6 ms, more than the rest of a file's facts). Absent when it cannot be had.
std::optional<std::uint64_t> root_volume(OpenFolders& open) {
  AcquireSRWLockExclusive(&open.lock);
  if (!open.volume && open.root != INVALID_HANDLE_VALUE) {
    FILE_ID_INFO id{};
    if (GetFileInformationByHandleEx(open.root, FileIdInfo, &id, sizeof id)) open.volume = id.VolumeSerialNumber;
  }
  const std::optional<std::uint64_t> volume = open.volume;
  ReleaseSRWLockExclusive(&open.lock);
  return volume;
}

}  // namespace

std::optional<FileFacts> file_facts(InsideDir& inside, const NativePath& path) {
  Walked walked;
  walk_to_parent(inside, path, false, walked);
  if (walked.error != ERROR_SUCCESS || walked.leaf.empty()) return std::nullopt;
  const std::optional<std::uint64_t> volume = root_volume(*inside.open);
  if (!volume) return std::nullopt;
  HANDLE h = nullptr;
  if (open_file(walked.folder, walked.path + u"\\" + walked.leaf, walked.leaf, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, h) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  const bool known = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
                     GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard);
  const std::int64_t id = known ? handle_id(h) : 0;
  CloseHandle(h);
  // No change time (a FAT volume): nothing tells a rewrite that kept the size and the write time.
  if (!known || standard.Directory || basic.ChangeTime.QuadPart == 0 || id == 0) return std::nullopt;
  return FileFacts{static_cast<std::uint64_t>(standard.EndOfFile.QuadPart),
                   basic.LastWriteTime.QuadPart,
                   basic.ChangeTime.QuadPart,
                   *volume,
                   static_cast<std::uint64_t>(id),
                   0};
}

std::int64_t settled_time() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  constexpr std::int64_t TICKS_PER_SECOND = 10'000'000;
  return ((std::int64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime) - TICKS_PER_SECOND;
}

}  // namespace platform
