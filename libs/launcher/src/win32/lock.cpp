// Platform seam for Windows: the installation folder's lock.
#include <windows.h>

#include <cstdint>

#include "platform/lock.hpp"
#include "platform/system.hpp"

extern "C" WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR c);

namespace platform {
namespace {

constexpr std::size_t MUTEX_NAME_UNITS = 48;

// The mutex's name, from the folder's full path as the file system compares
// names: absolute, "." and ".." resolved, forward slashes and trailing dots and
// spaces taken as the path rules take them, upper-cased by the system's own
// table (an installation folder never ends with a separator). A name holds
// no backslash and at most MAX_PATH
// units, which a path may pass, so it carries the path's 64-bit FNV-1a digest:
// two folders that met on one name would only take turns.
void mutex_name(const NativePath& dir, wchar_t (&name)[MUTEX_NAME_UNITS]) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  wchar_t full[32768];
  DWORD n = GetFullPathNameW(reinterpret_cast<const wchar_t*>(dir.c_str()), 32768, full, nullptr);
  if (n == 0 || n >= 32768) n = static_cast<DWORD>(dir.copy(reinterpret_cast<char16_t*>(full), 32767));
  const wchar_t* at = full;
  if (n >= 4 && at[0] == L'\\' && at[1] == L'\\' && at[2] == L'?' && at[3] == L'\\') at += 4, n -= 4;
  std::uint64_t hash = 0xcbf29ce484222325;
  for (DWORD i = 0; i < n; ++i) {
    const unsigned unit = RtlUpcaseUnicodeChar(at[i]);
    hash = (hash ^ (unit & 0xFF)) * 0x100000001b3;
    hash = (hash ^ (unit >> 8)) * 0x100000001b3;
  }
  const wchar_t prefix[] = L"Local\\kelvanto-install-";
  std::size_t k = 0;
  for (; prefix[k] != L'\0'; ++k) name[k] = prefix[k];
  for (int shift = 60; shift >= 0; shift -= 4) name[k++] = L"0123456789abcdef"[(hash >> shift) & 0xF];
  name[k] = L'\0';
}

}  // namespace

InstallLock::~InstallLock() {
  if (native == -1) return;
  const HANDLE mutex = reinterpret_cast<HANDLE>(native);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

// A mutex in the session's namespace: every launcher of the user's session meets
// it, and the system hands it on (abandoned) when its owner ends.
LockOutcome lock_install_dir(const NativePath& install_dir, std::uint32_t bound_ms, InstallLock& out, OsError& error) {
  wchar_t name[MUTEX_NAME_UNITS];
  mutex_name(install_dir, name);
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) {
    error = OsError{GetLastError()};
    return LockOutcome::unavailable;
  }
  const DWORD waited = WaitForSingleObject(mutex, bound_ms);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    InstallLock lock;
    lock.native = reinterpret_cast<std::intptr_t>(mutex);
    out = std::move(lock);
    return LockOutcome::taken;
  }
  error = OsError{waited == WAIT_TIMEOUT ? static_cast<DWORD>(WAIT_TIMEOUT) : GetLastError()};
  CloseHandle(mutex);
  return waited == WAIT_TIMEOUT ? LockOutcome::timed_out : LockOutcome::unavailable;
}

}  // namespace platform
