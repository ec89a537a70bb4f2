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

#include "paths.hpp"
#include "platform.hpp"

namespace platform {
namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The form handed to the file system: long, relative or driveless paths become
// absolute extended-length paths, so deep installations work past MAX_PATH.
std::wstring native_form(std::u16string_view path) {
  std::u16string text(path);
  if (paths::needs_extended_form(path)) {
    std::wstring full(512, L'\0');
    for (;;) {
      const DWORD n = GetFullPathNameW(reinterpret_cast<const wchar_t*>(text.c_str()),
                                       static_cast<DWORD>(full.size()), full.data(), nullptr);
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

OsError last_error() { return OsError{GetLastError()}; }

std::optional<OsError> write_all(HANDLE h, std::span<const std::uint8_t> contents) {
  while (!contents.empty()) {
    DWORD put = 0;
    const std::size_t chunk = contents.size() < WRITE_PIECE ? contents.size() : WRITE_PIECE;
    if (!WriteFile(h, contents.data(), static_cast<DWORD>(chunk), &put, nullptr) || put == 0) {
      return put == 0 && GetLastError() == ERROR_SUCCESS ? OsError{ERROR_WRITE_FAULT} : last_error();
    }
    contents = contents.subspan(put);
  }
  return std::nullopt;
}

// What the listing of its folder says of `native`: its attributes, or the error.
DWORD listed_attributes(const std::wstring& native, DWORD& attributes) {
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileExW(native.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return GetLastError();
  FindClose(find);
  attributes = found.dwFileAttributes;
  return ERROR_SUCCESS;
}

// True when a directory listing shows `native` as a reparse point. Wine marks a
// Unix link to a directory so in listings only, not on a handle opened to it.
bool listed_as_reparse_point(const std::wstring& native) {
  DWORD attributes = 0;
  return listed_attributes(native, attributes) == ERROR_SUCCESS && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Opens `path` itself, never what a junction or symbolic link there leads to, and
// checks on the handle (and, for Wine, in the listing) that it is no reparse
// point. A Unix link to a file Wine resolves: it cannot be told from the file.
HANDLE open_itself(const std::u16string& path, DWORD access, DWORD disposition, DWORD flags, DWORD& error,
                   DWORD* attributes = nullptr) {
  const std::wstring native = native_form(path);
  // A file that is only opened, not as a directory, cannot be a linked directory
  // once it opens: the listing is looked at first only where a link could be
  // followed (a directory, or a file to be created), else only to tell why an
  // open failed. It costs Wine a round trip to its server per call.
  const bool listing_first = disposition != OPEN_EXISTING || (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0;
  if (listing_first && listed_as_reparse_point(native)) {
    error = ERROR_CANT_ACCESS_FILE;
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE h = CreateFileW(native.c_str(), access, SHARE_ALL, nullptr, disposition,
                               flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    // Nothing there, or no folder to hold it: missing, whatever a listing says.
    const bool absent = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    if (!listing_first && !absent && listed_as_reparse_point(native)) error = ERROR_CANT_ACCESS_FILE;
    return h;
  }
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) ||
      (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    error = ERROR_CANT_ACCESS_FILE;
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  if (attributes != nullptr) *attributes = info.FileAttributes;
  return h;
}

// What `path` is: its attributes or the error. From its folder's listing, which
// marks junctions and links, and under Wine Unix links, which a handle does not;
// a handle besides would cost Wine three more round trips to its server for
// every folder of every file. A name the listing would read as a pattern is
// looked at on a handle instead (taking the attributes from the reparse check:
// GetFileInformationByHandle would also ask for the volume, which Wine answers
// through its mount manager, another process).
DWORD look_at(const std::u16string& path, const std::wstring& native, DWORD& attributes) {
  if (native.find_first_of(L"*?<>\"", native.rfind(L'\\') + 1) == std::wstring::npos) {
    return listed_attributes(native, attributes);
  }
  DWORD error = 0;
  const HANDLE h = open_itself(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, error, &attributes);
  if (h == INVALID_HANDLE_VALUE) return error;
  CloseHandle(h);
  return ERROR_SUCCESS;
}

// True when `path` is a directory and no reparse point; made first when `create`
// and it is missing. The system's error otherwise.
DWORD check_directory(const std::u16string& path, bool create) {
  const std::wstring native = native_form(path);
  DWORD attributes = 0;
  DWORD error = look_at(path, native, attributes);
  if (create && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
    if (!CreateDirectoryW(native.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return GetLastError();
    error = look_at(path, native, attributes);
  }
  if (error != ERROR_SUCCESS) return error;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return ERROR_CANT_ACCESS_FILE;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ERROR_SUCCESS : ERROR_DIRECTORY;
}

// The directory holding the last component of an InsidePath, checked component
// by component below the root, and that last component (empty for the root or a ".").
struct Walked {
  std::u16string parent;
  std::u16string leaf;
  std::optional<OsError> error;
};

Walked walk_to_parent(const InsidePath& path, bool create) {
  Walked walked{path.root, {}, std::nullopt};
  std::u16string_view rest = path.relative;
  for (;;) {
    const std::size_t at = rest.find_first_of(u"\\/");
    const std::u16string name(rest.substr(0, at));
    if (name == u"..") {
      walked.error = OsError{ERROR_ACCESS_DENIED};  // the walk stays inside the root
      return walked;
    }
    if (at == std::u16string_view::npos) {
      walked.leaf = name == u"." ? std::u16string() : name;
      return walked;
    }
    rest.remove_prefix(at + 1);
    if (name.empty() || name == u".") continue;
    walked.parent += u"\\" + name;
    if (const DWORD error = check_directory(walked.parent, create)) {
      walked.error = OsError{error};
      return walked;
    }
  }
}

bool can_open_native(const std::wstring& path) {
  const HANDLE h = CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Its attributes, not GetFileInformationByHandle: see check_directory.
  FILE_ATTRIBUTE_TAG_INFO info{};
  const bool ok = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) != 0;
  CloseHandle(h);
  return ok;
}

// ---- The silent-install wipe, by handle ----

constexpr DWORD SHARE_NO_DELETE = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ACCESS_MASK DIR_ACCESS = DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

std::uint64_t file_id(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return 0;
  return (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

bool is_reparse_point(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  return !GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) ||
         (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

void delete_by_handle(HANDLE h) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

// Opens the entry `name` of the directory open as `parent` itself (a link as the
// link), relative to that handle, so a parent swapped meanwhile is not looked through.
HANDLE open_child(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG share) {
  UNICODE_STRING text{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2),
                      const_cast<wchar_t*>(name.data())};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK status{};
  HANDLE h = nullptr;
  const NTSTATUS result = NtCreateFile(&h, access | SYNCHRONIZE, &attributes, &status, nullptr, 0, share, FILE_OPEN,
                                       FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT |
                                           FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  return result < 0 ? INVALID_HANDLE_VALUE : h;
}

struct Child {
  std::wstring name;
  DWORD attributes = 0;
  std::uint64_t id = 0;
};

// The entries of the directory open as `dir`, listed through the handle.
std::vector<Child> list_children(HANDLE dir) {
  std::vector<Child> children;
  alignas(8) unsigned char buffer[64 * 1024];
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(dir, kind, buffer, sizeof buffer)) {
    kind = FileIdBothDirectoryInfo;
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        children.push_back({std::move(name), entry->FileAttributes, std::uint64_t(entry->FileId.QuadPart)});
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
  return children;
}

// How an entry is opened for the wipe, by what its listing showed.
struct WipeOpen {
  ACCESS_MASK access;
  ULONG share;
};

WipeOpen wipe_open(DWORD listed) {
  const bool directory = (listed & FILE_ATTRIBUTE_DIRECTORY) != 0 && (listed & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  return directory ? WipeOpen{DIR_ACCESS, SHARE_NO_DELETE} : WipeOpen{DELETE | FILE_READ_ATTRIBUTES, SHARE_ALL};
}

void empty_directory(HANDLE dir);

// Deletes the entry open as `h`, listed with `listed` attributes. A reparse point
// goes as itself when the handle is one (Wine opens a link's target even so: then
// it is left alone); a directory is entered only when the handle is the very one
// the listing showed (`listed_id`, 0 when unknown): an entry swapped for a link
// after the listing opens as something else.
void remove_opened(HANDLE h, DWORD listed, std::uint64_t listed_id) {
  const bool link = is_reparse_point(h);
  if ((listed & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || link) {
    if (link) delete_by_handle(h);
    return;
  }
  if ((listed & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (listed_id != 0 && file_id(h) != listed_id) return;
    empty_directory(h);
  }
  delete_by_handle(h);
}

void empty_directory(HANDLE dir) {
  for (const Child& child : list_children(dir)) {
    const WipeOpen how = wipe_open(child.attributes);
    const HANDLE h = open_child(dir, child.name, how.access, how.share);
    if (h == INVALID_HANDLE_VALUE) continue;
    remove_opened(h, child.attributes, child.id);
    CloseHandle(h);
  }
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
  std::optional<OsError> error = write_all(h, contents);
  CloseHandle(h);
  return error;
}

bool is_missing(OsError error) {
  // ERROR_CANT_ACCESS_FILE: a reparse point below the root (open_itself).
  return error.code == ERROR_FILE_NOT_FOUND || error.code == ERROR_PATH_NOT_FOUND ||
         error.code == ERROR_DIRECTORY || error.code == ERROR_CANT_ACCESS_FILE;
}

bool make_dirs(const InsidePath& dir) { return !walk_to_parent(InsidePath{dir.root, dir.relative + u"\\."}, true).error; }

std::optional<OsError> open_for_reading(const InsidePath& path, InputFile& out) {
  Walked walked = walk_to_parent(path, false);
  if (walked.error) return walked.error;
  DWORD error = 0;
  const HANDLE h =
      open_itself(walked.parent + u"\\" + walked.leaf, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, error);
  if (h == INVALID_HANDLE_VALUE) return OsError{error};
  InputFile opened;
  opened.native = reinterpret_cast<std::intptr_t>(h);
  out = std::move(opened);
  return std::nullopt;
}

std::optional<OsError> write_file(const InsidePath& path, std::span<const std::uint8_t> contents) {
  Walked walked = walk_to_parent(path, false);
  if (walked.error) return walked.error;
  if (walked.leaf.empty()) return OsError{ERROR_DIRECTORY};
  DWORD error = 0;
  // Opened, checked, then truncated: CREATE_ALWAYS would replace a link before the check.
  const HANDLE h = open_itself(walked.parent + u"\\" + walked.leaf, GENERIC_WRITE, OPEN_ALWAYS, 0, error);
  if (h == INVALID_HANDLE_VALUE) return OsError{error};
  std::optional<OsError> failed;
  if (!SetEndOfFile(h)) failed = last_error();
  if (!failed) failed = write_all(h, contents);
  CloseHandle(h);
  return failed;
}

void remove_tree(const NativePath& path) {
  const std::wstring native = native_form(path);
  // Directory listings, unlike GetFileAttributesW under Wine, mark a link as a reparse point.
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileExW(native.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return;
  FindClose(find);
  const WipeOpen how = wipe_open(found.dwFileAttributes);
  const HANDLE h = CreateFileW(native.c_str(), how.access, how.share, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  remove_opened(h, found.dwFileAttributes, 0);
  CloseHandle(h);
}

void drop_resident_pages(std::span<const std::uint8_t> bytes) {
  // Unlocking pages that are not locked takes them out of the working set.
  if (!bytes.empty()) (void)VirtualUnlock(const_cast<std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace platform
