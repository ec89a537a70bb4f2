#include "scratch_dir_test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "platform/wipe.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr const char* RUN_VARIABLE = "KELVANTO_TEST_SCRATCH_RUN";

// One name per test run, handed to death-test children through the environment:
// a child that starts the test over must find its parent's directory, while runs
// of other worktrees and presets share the temporary directory.
std::string run_id() {
  if (const char* inherited = std::getenv(RUN_VARIABLE)) return inherited;
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::string id = std::to_string(std::random_device()()) + "-" + std::to_string(ticks);
#ifdef _WIN32
  _putenv((std::string(RUN_VARIABLE) + "=" + id).c_str());
#else
  setenv(RUN_VARIABLE, id.c_str(), 1);
#endif
  return id;
}

// The test's name and how many directories it made before, the same in a child
// that runs the test again.
std::string test_slot() {
  static std::string last_test;
  static int made = 0;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "none";
  if (name != last_test) {
    last_test = name;
    made = 0;
  }
  return name + "-" + std::to_string(made++);
}

}  // namespace

#ifdef _WIN32
namespace {

// Runs the Unix program `program` with `option` and the Unix forms of `paths`,
// when under Wine; its exit status, absent elsewhere. Wine 8 can neither make
// links nor delete them: mingw's std::filesystem has none, CreateSymbolicLinkW
// reports success without making one, and a delete goes through to the target.
std::optional<long> run_unix(const char* program, const char* option, std::initializer_list<fs::path> paths) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  using Spawn = long(CDECL*)(char* const argv[], int wait);
  const auto unix_name = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  const auto spawn = reinterpret_cast<Spawn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll"), "__wine_unix_spawnvp")));
  if (unix_name == nullptr || spawn == nullptr) return std::nullopt;
  std::vector<std::string> args = {program, option};
  for (const fs::path& path : paths) {
    char* name = unix_name(path.c_str());
    if (name == nullptr) return -1;
    args.emplace_back(name);
    HeapFree(GetProcessHeap(), 0, name);
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return spawn(argv.data(), 1);
}

// What platform::remove_tree leaves of `dir`: the links Wine cannot delete.
void remove_links_left(const fs::path& dir) {
  if (fs::exists(dir)) (void)run_unix("/bin/rm", "-rf", {dir});
}

}  // namespace

std::optional<std::string> make_link(const fs::path& target, const fs::path& link) {
  const std::optional<long> status = run_unix("/bin/ln", "-s", {target, link});
  if (!status) return "links are made by these tests only under Wine";
  if (*status != 0 || !fs::exists(link)) return "Wine could not run /bin/ln to make " + utf8(link);
  return std::nullopt;
}
#else
namespace {

void remove_links_left(const fs::path&) {}

}  // namespace

std::optional<std::string> make_link(const fs::path& target, const fs::path& link) {
  std::error_code error;
  fs::create_symlink(target, link, error);
  if (error) return error.message();
  return std::nullopt;
}
#endif

namespace {

// The seam's own removal (std::filesystem follows links under mingw), then
// whatever links it must leave.
void remove_scratch(const fs::path& dir) {
  platform::remove_tree(native(dir));
  remove_links_left(dir);
}

}  // namespace

ScratchDir::ScratchDir() : path(fs::temp_directory_path() / ("kelvanto-unit-" + run_id() + "-" + test_slot())) {
  remove_scratch(path);
  fs::create_directory(path);
}

ScratchDir::~ScratchDir() { remove_scratch(path); }

platform::NativePath native(const fs::path& path) {
  using Unit = platform::NativePath::value_type;
  static_assert(sizeof(Unit) == sizeof(fs::path::value_type));
  return platform::NativePath(reinterpret_cast<const Unit*>(path.native().data()), path.native().size());
}

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

void put_file(const fs::path& path, std::string_view contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::optional<std::string> file_contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}
