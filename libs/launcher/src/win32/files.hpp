#pragma once
// What the Windows seam's file code shares between its files: the path form
// handed to the system, and opening one entry relative to its folder's handle.
#include <windows.h>
#include <winternl.h>

#include <string>
#include <string_view>

#include "win32/relative_open.hpp"

namespace platform::win32 {

inline constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

/// The form handed to the file system: long, relative or driveless paths become
/// absolute extended-length paths, so deep installations work past MAX_PATH.
std::wstring native_form(std::u16string_view path);

/// Opening one entry relative to its folder's handle, as itself (kelvanto_system).
using sys::win32::open_relative;

}  // namespace platform::win32
