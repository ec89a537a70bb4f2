// Platform seam for Windows: the installation folder's lock.
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform.hpp"

extern "C" WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR c);

namespace platform {
namespace {

// The folder's full path as the file system compares names: absolute, "." and
// ".." resolved, forward slashes and trailing dots and spaces as the path rules
// take them, upper-cased by the system's own table, no separator at its end.
std::wstring compared_form(const NativePath& dir) {
  const std::wstring given(reinterpret_cast<const wchar_t*>(dir.c_str()), dir.size());
  std::wstring full(512, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) {
      full = given;
      break;
    }
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  if (full.rfind(L"\\\\?\\", 0) == 0) full.erase(0, 4);
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  for (wchar_t& unit : full) unit = RtlUpcaseUnicodeChar(unit);
  return full;
}

// A mutex name holds no backslash and at most MAX_PATH units, which a folder's
// path may pass: the name carries a 64-bit FNV-1a digest of it. Two folders
// that met on one name would only take turns.
std::wstring mutex_name(const NativePath& dir) {
  std::uint64_t hash = 0xcbf29ce484222325;
  for (const wchar_t unit : compared_form(dir)) {
    for (const unsigned byte : {unsigned(unit) & 0xFF, unsigned(unit) >> 8}) {
      hash = (hash ^ byte) * 0x100000001b3;
    }
  }
  std::wstring name = L"Local\\kelvanto-install-";
  for (int shift = 60; shift >= 0; shift -= 4) name += L"0123456789abcdef"[(hash >> shift) & 0xF];
  return name;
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
LockOutcome lock_install_dir(const NativePath& install_dir, std::uint32_t bound_ms, InstallLock& out,
                             OsError& error) {
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name(install_dir).c_str());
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
