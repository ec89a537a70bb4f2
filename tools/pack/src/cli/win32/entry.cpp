// The packer's entry point on Windows: a console program whose arguments arrive
// as UTF-16 and are handed on as UTF-8.

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pack_main.hpp"
#include "os/os.hpp"
#include "text.hpp"

int wmain(int argc, wchar_t** argv) {
  // No DLL from the packer's own folder or the working directory: only System32.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  os::use_binary_standard_streams();
  std::vector<std::string> utf8;
  for (int i = 1; i < argc; ++i) {
    const std::optional<std::string> arg = text::utf16_to_utf8(reinterpret_cast<const char16_t*>(argv[i]));
    // An unpaired surrogate has no UTF-8 form: the name it stands for could not be used.
    if (!arg) {
      std::fprintf(stderr, "kelvanto-pack: argument %d is not valid UTF-16 (an unpaired surrogate)\n", i);
      return 2;
    }
    utf8.push_back(*arg);
  }
  const std::vector<std::string_view> args(utf8.begin(), utf8.end());
  return pack_main(args);
}
