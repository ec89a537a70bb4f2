// Reads a file's version block through Windows' own version functions
// (GetFileVersionInfoW, VerQueryValueW) and prints what they give, one
// "key=value" line each in UTF-8, for the finished launchers' suite.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void print(const std::wstring& key, const wchar_t* value, UINT units) {
  std::wstring line = key + L"=" + std::wstring(value, units) + L"\n";
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), utf8.data(), size, nullptr, nullptr);
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
  if (size == 0) {
    std::printf("no version block: error %lu\n", GetLastError());
    return 1;
  }
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(argv[1], 0, size, block.data())) return 1;
  void* value = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    std::printf("fixed=%lu.%lu.%lu.%lu product=%lu.%lu.%lu.%lu type=%lu os=%#lx\n", fixed->dwFileVersionMS >> 16,
                fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF,
                fixed->dwProductVersionMS >> 16, fixed->dwProductVersionMS & 0xFFFF, fixed->dwProductVersionLS >> 16,
                fixed->dwProductVersionLS & 0xFFFF, fixed->dwFileType, fixed->dwFileOS);
  }
  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) && length == 4) {
    const auto* words = static_cast<const WORD*>(value);
    std::printf("translation=%04X%04X\n", words[0], words[1]);
  }
  for (const wchar_t* key : {L"FileVersion", L"ProductVersion", L"ProductName", L"FileDescription", L"CompanyName",
                             L"LegalCopyright", L"OriginalFilename", L"InternalName"}) {
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
    if (VerQueryValueW(block.data(), path.c_str(), &value, &length)) {
      // The length counts the terminating NUL where there is one.
      const auto* text = static_cast<const wchar_t*>(value);
      UINT units = 0;
      while (units < length && text[units] != L'\0') ++units;
      print(key, text, units);
    } else {
      print(key, L"(absent)", 8);
    }
  }
  std::fflush(stdout);
  return 0;
}
