// Platform seam for Windows: files, folders and the known folder.
#include <windows.h>
#include <objbase.h>
// The one known-folder GUID used is defined here, so libuuid's table of them all
// is not linked in.
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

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
    const std::size_t chunk = contents.size() < (1u << 30) ? contents.size() : (1u << 30);
    if (!WriteFile(h, contents.data(), static_cast<DWORD>(chunk), &put, nullptr) || put == 0) {
      return put == 0 && GetLastError() == ERROR_SUCCESS ? OsError{ERROR_WRITE_FAULT} : last_error();
    }
    contents = contents.subspan(put);
  }
  return std::nullopt;
}

// True when a directory listing shows `native` as a reparse point. Wine marks a
// Unix link to a directory so in listings only, not on a handle opened to it.
bool listed_as_reparse_point(const std::wstring& native) {
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileExW(native.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Opens `path` itself, never what a junction or symbolic link there leads to, and
// checks on the handle (and, for Wine, in the listing) that it is no reparse
// point. A Unix link to a file Wine resolves: it cannot be told from the file.
HANDLE open_itself(const std::u16string& path, DWORD access, DWORD disposition, DWORD flags, DWORD& error) {
  const std::wstring native = native_form(path);
  if (listed_as_reparse_point(native)) {
    error = ERROR_CANT_ACCESS_FILE;
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE h = CreateFileW(native.c_str(), access, SHARE_ALL, nullptr, disposition,
                               flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return h;
  }
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) ||
      (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    error = ERROR_CANT_ACCESS_FILE;
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

// True when `path` is a directory and no reparse point; made first when `create`
// and it is missing. The system's error otherwise.
DWORD check_directory(const std::u16string& path, bool create) {
  DWORD error = 0;
  HANDLE h = open_itself(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, error);
  if (h == INVALID_HANDLE_VALUE && create && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
    if (!CreateDirectoryW(native_form(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return GetLastError();
    }
    h = open_itself(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, error);
  }
  if (h == INVALID_HANDLE_VALUE) return error;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool directory = GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(h);
  return directory ? ERROR_SUCCESS : ERROR_DIRECTORY;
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
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return ok;
}

// Deletes a junction or symbolic link itself. DeleteFileW and RemoveDirectoryW
// would do on Windows, but Wine resolves a link to a file before deleting, so
// the link is opened as such and marked for deletion. Wine 8 opens the target
// even then: a handle that is no reparse point is left alone, or an empty
// directory outside would go.
void remove_link(const std::wstring& path) {
  const HANDLE h = CreateFileW(path.c_str(), DELETE, SHARE_ALL, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  FILE_ATTRIBUTE_TAG_INFO opened{};
  if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &opened, sizeof opened) &&
      (opened.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
  }
  CloseHandle(h);
}

// A reparse point (junction or symbolic link) is removed itself, never entered.
void remove_native(const std::wstring& path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    remove_link(path);
    return;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DeleteFileW(path.c_str());
    return;
  }
  std::vector<std::pair<std::wstring, DWORD>> children;
  WIN32_FIND_DATAW found;
  const HANDLE find =
      FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") children.emplace_back(path + L"\\" + name, found.dwFileAttributes);
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  for (const auto& [child, child_attributes] : children) remove_native(child, child_attributes);
  RemoveDirectoryW(path.c_str());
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

bool can_open(const InsidePath& path) {
  Walked walked = walk_to_parent(path, false);
  if (walked.error) return false;
  if (walked.leaf.empty()) return true;
  DWORD error = 0;
  const HANDLE h = open_itself(walked.parent + u"\\" + walked.leaf, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, error);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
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
  remove_native(native, found.dwFileAttributes);
}

void drop_resident_pages(std::span<const std::uint8_t> bytes) {
  // Unlocking pages that are not locked takes them out of the working set.
  if (!bytes.empty()) (void)VirtualUnlock(const_cast<std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace platform
