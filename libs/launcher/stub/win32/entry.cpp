// Entry point for Windows: a windowed program, so no console opens.
#include <windows.h>

#include "console.hpp"
#include "failure.hpp"
#include "own_command_line.hpp"
#include "run_sequence.hpp"
#include "text.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything can load a DLL: from here on none comes from the launcher's
  // own folder (often Downloads, where a web page may have dropped one).
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  const auto* line = reinterpret_cast<const char16_t*>(GetCommandLineW());
  std::vector<std::u16string> native = own_command_line::split(line == nullptr ? u"" : line);
  if (native.empty()) {
    // An empty command line: argument 0 is the module path, or empty if even that fails.
    std::u16string self(32768, u'\0');
    const DWORD n = GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(self.data()), 32768);
    self.resize(n < 32768 ? n : 0);
    native.push_back(self);
  }
  Arguments arguments;
  for (std::size_t i = 0; i < native.size(); ++i) {
    std::optional<std::string> utf8 = text::utf16_to_utf8(native[i]);
    if (!utf8 && !arguments.invalid) arguments.invalid = i;
    arguments.args.push_back(utf8 ? *utf8 : text::display_utf16(native[i]));
  }
  const int status = run(std::move(arguments));
  console::flush_progress();
  return status;
}

// Replaces libstdc++'s verbose terminate handler, which links in a name
// demangler of some 44 KiB; the launcher throws nothing, so this is only a last
// guard, and it still ends with a failure line.
namespace __gnu_cxx {
void __verbose_terminate_handler() { failure::fail("an exception nothing caught ended the launcher"); }
}  // namespace __gnu_cxx
