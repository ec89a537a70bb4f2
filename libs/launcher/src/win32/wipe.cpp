// Platform seam for Windows: the silent-install wipe, by handle.
#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <vector>

#include "platform/system.hpp"
#include "platform/wipe.hpp"
#include "win32/files.hpp"

namespace platform {
namespace {

using win32::SHARE_ALL;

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

// The entry `name` of the folder open as `parent`, as itself; INVALID_HANDLE_VALUE
// when it does not open.
HANDLE open_child(HANDLE parent, const std::wstring& name, ACCESS_MASK access, ULONG share) {
  HANDLE h = nullptr;
  const NTSTATUS status = win32::open_relative(parent, name, access, share, FILE_OPEN, FILE_OPEN_FOR_BACKUP_INTENT, h);
  return status < 0 ? INVALID_HANDLE_VALUE : h;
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

void remove_tree(const NativePath& path) {
  const std::wstring native = win32::native_form(path);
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

}  // namespace platform
