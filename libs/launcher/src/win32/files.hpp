#pragma once
// What the Windows seam's file code shares between its files: the path form
// handed to the system, and opening one entry relative to its folder's handle.
#include <windows.h>
#include <winternl.h>

#include <string>
#include <string_view>

namespace platform::win32 {

inline constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

/// The form handed to the file system: long, relative or driveless paths become
/// absolute extended-length paths, so deep installations work past MAX_PATH.
std::wstring native_form(std::u16string_view path);

/// Opens the entry `name` of the folder open as `parent`, relative to that handle
/// and as itself (a link as the link; `options` are added to that), so a parent
/// swapped meanwhile is not looked through. Puts the handle into `out`, and into
/// `what` whether it was created or opened. The system's status.
NTSTATUS open_relative(HANDLE parent, std::wstring_view name, ACCESS_MASK access, ULONG share, ULONG disposition,
                       ULONG options, HANDLE& out, ULONG_PTR* what = nullptr);

}  // namespace platform::win32
