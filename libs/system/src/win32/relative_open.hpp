#pragma once
// Opening one entry of a folder relative to the folder's handle, as the entry
// itself: how the launcher's walk below the installation, its wipe and the
// packer's extract reach a name without following a link. Windows only: POSIX
// has openat with O_NOFOLLOW for it.
#include <windows.h>
#include <winternl.h>

#include <string_view>

namespace sys::win32 {

/// Opens the entry `name` of the folder open as `parent`, relative to that handle
/// and as itself (a link as the link; `options` are added to that), so a parent
/// swapped meanwhile is not looked through. Puts the handle into `out`, and into
/// `what` whether it was created or opened. The system's status.
NTSTATUS open_relative(HANDLE parent, std::wstring_view name, ACCESS_MASK access, ULONG share, ULONG disposition,
                       ULONG options, HANDLE& out, ULONG_PTR* what = nullptr);

}  // namespace sys::win32
