// Starts the probe through launch_app and the platform seam and checks, from its
// report, what the child really got: the arguments as its own C runtime parsed
// them, KELVANTO_APPNAME, the environment, working directory, standard handles,
// and that its exit status comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>

#include "app_launch.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "text.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

#ifdef _WIN32
using Native = std::u16string;  // what the system holds: UTF-16 units, or bytes
// The value that launch_app is expected to put into KELVANTO_APPNAME; it must change together with
// the name of this test program.
const Native OWN_NAME = u"kelvanto_launch_tests.exe";

Native native(const std::filesystem::path& p) { return Native(reinterpret_cast<const char16_t*>(p.c_str())); }
Native from_native(const Native& s) { return s; }
Native from_utf8(std::string_view s) { return text::utf8_to_utf16(s); }
// Code points from 0x10000 up become a surrogate pair. 0xD7C0 is 0xD800 less 0x10000 >> 10, so the
// subtraction is built in: U+1F600 gives 0xD7C0 + 0x7D = 0xD83D and 0xDC00 | 0x200 = 0xDE00.
void append_code(Native& out, char32_t c) {
  if (c < 0x10000)
    out += static_cast<char16_t>(c);
  else
    out += {static_cast<char16_t>(0xD7C0 + (c >> 10)), static_cast<char16_t>(0xDC00 | (c & 0x3FF))};
}
void set_env(const char* name, const Native& value) {
  SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(from_utf8(name).c_str()),
                          reinterpret_cast<const wchar_t*>(value.c_str()));
}
// A null value removes the variable, where an empty string would be a value to set.
void unset_env(const char* name) {
  SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(from_utf8(name).c_str()), nullptr);
}
bool parent_has_std(int which) {
  // A missing handle shows up as null or as INVALID_HANDLE_VALUE, so both count as absent.
  const HANDLE h = GetStdHandle(which == 0 ? STD_INPUT_HANDLE : which == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}
// The build names the probe by its Linux path; Wine shows the Linux root as Z:.
Native probe_path() {
  std::string path = KELVANTO_PROBE;
  // "/b/probe" becomes "Z:\b\probe".
  for (char& c : path) c = c == '/' ? '\\' : c;
  return from_native(from_utf8("Z:" + path));
}
#else
using Native = std::string;
const Native OWN_NAME = "kelvanto_launch_tests";

Native native(const std::filesystem::path& p) { return p.native(); }
Native from_native(const Native& s) { return s; }
Native from_utf8(std::string_view s) { return Native(s); }
void append_code(Native& out, char32_t c) {
  out += text::utf16_to_utf8(std::u16string(1, static_cast<char16_t>(c))).value();
}
void set_env(const char* name, const Native& value) { setenv(name, value.c_str(), 1); }
void unset_env(const char* name) { unsetenv(name); }
// Reading the descriptor's flags changes nothing and fails when the descriptor is closed.
bool parent_has_std(int fd) { return fcntl(fd, F_GETFD) != -1; }
Native probe_path() { return KELVANTO_PROBE; }
#endif

// What parse_report collects from one run. `appname` stays absent when the report has no such
// line, which differs from an empty name; `std_handles` is indexed 0, 1, 2 for input, output and
// error.
struct Report {
  std::vector<Native> args;
  std::optional<Native> appname;
  Native cwd;
  bool std_handles[3] = {false, false, false};
  std::vector<Native> env;
};

// The probe's escapes undone, back to the system's own text.
Native unescape(std::string_view value) {
  Native out;
  while (!value.empty()) {
    const std::size_t slash = value.find('\\');
    // With no backslash left, `slash` is npos and this takes the whole rest.
    out += from_utf8(value.substr(0, slash));
    if (slash == std::string_view::npos) break;
    value.remove_prefix(slash + 1);
    const char kind = value.at(0);
    if (kind == 'u' || kind == 'x') {
      const std::size_t close = value.find('}');
      // Skips the letter and the opening brace: in "u{e9}" the closing brace is at 4, so two
      // digits from position 2 are read. The escape must be closed, as the position found is used
      // unchecked.
      const auto code = static_cast<char32_t>(std::stoul(std::string(value.substr(2, close - 2)), nullptr, 16));
      if (kind == 'x')
        out += static_cast<Native::value_type>(code);
      else
        append_code(out, code);
      value.remove_prefix(close + 1);
    } else {
      out += kind == 't' ? '\t' : kind == 'r' ? '\r' : kind == 'n' ? '\n' : kind;
      value.remove_prefix(1);
    }
  }
  return out;
}

Report parse_report(const std::string& text) {
  Report report;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Splitting at the first '=' keeps later ones in the value: "env=A=B" is the entry "A=B".
    // Lines without one, such as "[end]", are skipped.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const Native value = unescape(std::string_view(line).substr(eq + 1));
    if (key == "arg")
      report.args.push_back(value);
    else if (key == "appname")
      report.appname = value;
    else if (key == "cwd")
      report.cwd = value;
    else if (key == "env")
      report.env.push_back(value);
    else if (key == "stdin" || key == "stdout" || key == "stderr")
      report.std_handles[key == "stdin" ? 0 : key == "stdout" ? 1 : 2] = value == from_utf8("1");
  }
  return report;
}

// The child's own argument list starts with the program's path, so that comes before the arguments
// passed.
std::vector<Native> expected_args(const std::vector<std::string>& args) {
  std::vector<Native> out{native(probe_path())};
  for (const std::string& arg : args) out.push_back(from_utf8(arg));
  return out;
}

// The probe started as the installed program of an installation that is its folder.
int launch_probe(const std::vector<std::string>& args, bool install_by_name, bool quick_support_by_name) {
  const Native probe = probe_path();
  const std::size_t slash = probe.find_last_of(from_utf8("/\\"));
  std::string name;
  for (const auto c : probe.substr(slash + 1)) name += static_cast<char>(c);  // ASCII
  return launch_app(probe.substr(0, slash), name, args, install_by_name, quick_support_by_name);
}

// `name` in `folder` opened as a program to start, or the error.
std::optional<platform::OsError> open_program(const std::filesystem::path& folder, const std::filesystem::path& name,
                                              platform::InputFile& out) {
  // `inside` ends with this call, while the callers go on using `out` afterwards.
  platform::InsideDir inside(native(folder));
  return platform::open_program(inside, native(name), out);
}

// Goes to the platform layer without launch_app, so a test can choose the name handed over and see
// the error itself.
platform::ChildExit start_probe(const std::vector<std::string>& args, const Native& appname) {
  const std::filesystem::path probe(probe_path());
  platform::InputFile file;
  if (const std::optional<platform::OsError> error = open_program(probe.parent_path(), probe.filename(), file)) {
    // The status 0 means nothing here; callers have to look at `error` first.
    return platform::ChildExit{0, error};
  }
  return platform::spawn_and_wait(file, probe_path(), args, APPNAME_VAR, appname);
}

class LaunchProbe : public testing::Test {
 protected:
  void SetUp() override {
    // The test's name and a random number keep runs at the same time from sharing a report.
    report_file_ = std::filesystem::temp_directory_path() /
                   (std::string("probe-") + testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                    std::to_string(std::random_device()()) + ".txt");
    // The child inherits this process's environment, which is how the probe learns where to write.
    set_env("PROBE_REPORT", native(report_file_));
    // The environment outlives a test, so settings left by an earlier one would otherwise reach
    // this test's probe.
    unset_env("PROBE_EXIT");
    unset_env("PROBE_SIGNAL");
  }
  void TearDown() override { std::filesystem::remove(report_file_); }

  // The report of the last probe run, read once: a later run that writes none
  // cannot pass with an old one.
  Report report() {
    std::string text;
    {
      // The inner block closes the stream before the file is removed; Windows does not delete a
      // file held open this way.
      std::ifstream in(report_file_, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove(report_file_);
    // The end mark tells a finished report from one cut short. A missing file reads as empty text
    // and fails here too.
    EXPECT_NE(text.find("[end]\n"), std::string::npos) << "no complete report";
    return parse_report(text);
  }

  std::filesystem::path report_file_;
};

TEST_F(LaunchProbe, ChildGetsItsArgumentsNameDirectoryAndHandles) {
  set_env("kelvanto_appname", from_utf8("other case"));  // replaced on Windows, kept on POSIX
#ifdef _WIN32
  set_env("=K:", u"K:\\probe");  // a per-drive directory entry, as a console sets them
#endif
  const std::vector<std::string> args = {"",
                                         "a b",
                                         "tab\there",
                                         "quote\"d",
                                         "trail\\",
                                         "both \\\"\\",
                                         "\\\\",
                                         "--silent-install",
                                         "caf\xC3\xA9 \xF0\x9F\x98\x80"};
  EXPECT_EQ(launch_probe(args, false, false), 0);
  const Report r = report();
  EXPECT_EQ(r.args, expected_args(args));
  EXPECT_EQ(r.appname, OWN_NAME);
  // The child runs in the caller's working directory, not in the installation folder.
  EXPECT_EQ(r.cwd, native(std::filesystem::current_path()));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.std_handles[i], parent_has_std(i)) << "standard handle " << i;

  std::vector<Native> named;
  for (const Native& entry : r.env) {
    const auto upper = [](auto c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    // 16 is the length of KELVANTO_APPNAME, and the size check comes first so that entry[16]
    // exists. Letters are compared in upper case to find "kelvanto_appname" as well.
    if (entry.size() > 16 && entry[16] == '=' &&
        std::equal(entry.begin(), entry.begin() + 16, std::string_view("KELVANTO_APPNAME").begin(),
                   [&](auto a, char b) { return upper(a) == b; })) {
      named.push_back(entry);
    }
  }
#ifdef _WIN32
  // Windows names ignore case, so the inherited spelling must be gone, not stand beside the new
  // one.
  EXPECT_EQ(named, (std::vector<Native>{u"KELVANTO_APPNAME=" + OWN_NAME}));
  // The name itself begins with '=', so the entry has two of them and a split at the first would
  // lose it.
  EXPECT_NE(std::find(r.env.begin(), r.env.end(), u"=K:=K:\\probe"), r.env.end());
  unset_env("=K:");
#else
  // POSIX names differ by case, so both entries remain, the inherited one first.
  EXPECT_EQ(named, (std::vector<Native>{"kelvanto_appname=other case", "KELVANTO_APPNAME=" + OWN_NAME}));
#endif
  unset_env("kelvanto_appname");
}

TEST_F(LaunchProbe, NameSwitchesReachTheChildAlone) {
  EXPECT_EQ(launch_probe({}, true, false), 0);
  // Each report is read before the next launch, since report() removes the file and the next run
  // writes a new one.
  EXPECT_EQ(report().args, expected_args({"--install"}));
  EXPECT_EQ(launch_probe({}, false, true), 0);
  EXPECT_EQ(report().args, expected_args({"--quick_support"}));
  EXPECT_EQ(launch_probe({}, false, false), 0);
  EXPECT_EQ(report().args, expected_args({}));
}

TEST_F(LaunchProbe, TheChildsExitStatusComesBack) {
  // Windows keeps all 32 bits of an exit status: 3221225477 is 0xC0000005, which as an int is
  // -1073741819, and 256 comes back whole. POSIX passes on just the low 8 bits, so those rows are
  // left out there.
  const std::pair<const char*, int> cases[] = {
      {"1", 1},
      {"5", 5},
      {"255", 255},
      {"0", 0},
#ifdef _WIN32
      {"3221225477", static_cast<int>(0xC0000005u)},
      {"256", 256},
#endif
  };
  for (const auto& [exit, status] : cases) {
    set_env("PROBE_EXIT", from_utf8(exit));
    EXPECT_EQ(launch_probe({}, false, false), status) << exit;
  }
#ifndef _WIN32
  // The last row left PROBE_EXIT at "0"; it is removed so that the signal alone is set for this
  // run.
  unset_env("PROBE_EXIT");
  set_env("PROBE_SIGNAL", "15");
  // A child ended by a signal is reported as shells do it, 128 plus the signal's number, here 143.
  EXPECT_EQ(launch_probe({}, false, false), 128 + 15);
#endif
}

TEST_F(LaunchProbe, RandomArgumentsSurviveTheChildsOwnParsing) {
  // Backslash fills 3 of the 13 places, so runs of it, also before quotes, come up often. Each
  // entry is a whole UTF-8 character, so any mix of them stays valid text.
  const char* alphabet[] = {
      " ", "\t", "\"", "\\", "\\", "\\", "a", "Z", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\n", "="};
  // The fixed seed gives the same arguments on each run with the same library, so a failure can be
  // repeated.
  std::mt19937 rng(77);
  // Both ends are included: an argument has 0 to 8 characters, and empty ones occur.
  std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1), length(0, 8);
  for (int run = 0; run < 25 && !HasFailure(); ++run) {
    std::vector<std::string> args(8);
    for (std::string& arg : args) {
      for (std::size_t n = length(rng); n > 0; --n) arg += alphabet[pick(rng)];
    }
    EXPECT_EQ(launch_probe(args, false, false), 0);
    EXPECT_EQ(report().args, expected_args(args));
  }
}

TEST_F(LaunchProbe, TheNameReachesTheChildUnchanged) {
#ifdef _WIN32
  const Native name = u"K\u00e9" + Native(1, char16_t(0xD800)) + u"=x.exe";  // not valid Unicode
#else
  const Native name = "K\xC3\xA9\xFF=x";  // not valid UTF-8
#endif
  // launch_app would hand over this program's own name, so the probe is started directly. The '='
  // in the name also checks that it stays part of the value.
  const platform::ChildExit child = start_probe({"x"}, from_native(name));
  EXPECT_EQ(child.error, std::nullopt);
  EXPECT_EQ(report().appname, name);
}

TEST_F(LaunchProbe, TheProgramIsNotLookedUpOnTheSearchPath) {
#ifdef _WIN32
  const char* on_path = "cmd.exe";
#else
  const char* on_path = "sh";
#endif
  // Named without a folder, it is looked for in the installation alone.
  platform::InputFile file;
  const std::optional<platform::OsError> error =
      open_program(std::filesystem::path(probe_path()).parent_path(), on_path, file);
  // Stops the test here, because the next line reads the error.
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, 2u);  // ENOENT and ERROR_FILE_NOT_FOUND alike
}

#ifndef _WIN32
// A folder of the test's own, removed with what it holds.
struct Scratch {
  Scratch() {
    path = std::filesystem::temp_directory_path() /
           ("launch-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(std::random_device()()));
    std::filesystem::create_directories(path);
  }
  // Removes links themselves and not what they point to, so the probe's folder, linked from one of
  // the tests, is left alone.
  ~Scratch() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

void put_script(const std::filesystem::path& path, const std::string& text) {
  // The unnamed stream is closed at the end of this statement. A script still open for writing
  // could be incomplete and could be refused as busy when started.
  std::ofstream(path, std::ios::binary) << text;
  std::filesystem::permissions(path, std::filesystem::perms(0755));
}

TEST_F(LaunchProbe, OnlyAFileReachedThroughNoLinkIsOpenedToStart) {
  const Scratch scratch;
  const std::filesystem::path probe(probe_path());
  std::filesystem::create_directory(scratch.path / "folder");
  std::filesystem::create_symlink(probe, scratch.path / "link");
  std::filesystem::create_directory_symlink(probe.parent_path(), scratch.path / "linked");
  // Opening a FIFO for reading normally waits for a writer, so this case would hang if the open
  // were a blocking one.
  ASSERT_EQ(::mkfifo((scratch.path / "fifo").c_str(), 0644), 0);
  // A link as the last component gives ELOOP, and one used as a folder on the way gives ENOTDIR.
  // The FIFO and the folder do exist but are not regular files, hence EACCES.
  const std::pair<std::filesystem::path, std::uint32_t> cases[] = {
      {"link", ELOOP},
      {std::filesystem::path("linked") / probe.filename(), ENOTDIR},
      {"fifo", EACCES},
      {"folder", EACCES},
      {"missing", ENOENT}};
  for (const auto& [name, code] : cases) {
    platform::InputFile file;
    const std::optional<platform::OsError> error = open_program(scratch.path, name, file);
    ASSERT_TRUE(error.has_value()) << name;
    EXPECT_EQ(error->code, code) << name << ": " << platform::describe(*error);
  }
}

TEST_F(LaunchProbe, TheFileCheckedIsTheFileStartedThoughALinkTakesItsPlace) {
  const Scratch scratch;
  const std::filesystem::path app = scratch.path / "app", marker = scratch.path / "marker";
  // A copy, because the probe itself must not be moved and a link to it would be refused.
  std::filesystem::copy_file(std::filesystem::path(probe_path()), app);
  put_script(scratch.path / "other", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  platform::InputFile file;
  ASSERT_EQ(open_program(scratch.path, "app", file), std::nullopt);
  // The swap falls between opening and starting: the path now leads to a script that would create
  // `marker`, while `file` still refers to the probe's copy.
  std::filesystem::rename(app, scratch.path / "moved");
  std::filesystem::create_symlink(scratch.path / "other", app);
  const platform::ChildExit child = platform::spawn_and_wait(file, native(app), {"x"}, APPNAME_VAR, "n");
  EXPECT_EQ(child.error, std::nullopt);
  // A report can only come from the probe, and its first argument is still the path given, though
  // that now names the link.
  EXPECT_EQ(report().args, (std::vector<Native>{native(app), "x"}));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(LaunchProbe, AScriptStartsWithItsOwnPath) {
  // Its interpreter opens it again by that path: a descriptor's would mean nothing to it.
  const Scratch scratch;
  const std::filesystem::path script = scratch.path / "run.sh", out = scratch.path / "out";
  // The script writes its own $0 to the file named by its first argument; printf adds no newline,
  // so the file can be compared with the path exactly.
  put_script(script, "#!/bin/sh\nprintf '%s' \"$0\" > \"$1\"\n");
  platform::InputFile file;
  ASSERT_EQ(open_program(scratch.path, "run.sh", file), std::nullopt);
  const platform::ChildExit child = platform::spawn_and_wait(file, native(script), {out}, APPNAME_VAR, "n");
  EXPECT_EQ(child.error, std::nullopt);
  EXPECT_EQ(child.status, 0);
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), script.string());
}
#endif

#ifdef _WIN32
TEST_F(LaunchProbe, AbsentStandardHandlesStayAbsent) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE), error = GetStdHandle(STD_ERROR_HANDLE);
  // Null and INVALID_HANDLE_VALUE are the two forms of an absent handle, so one is tried on input
  // and the other on error.
  SetStdHandle(STD_INPUT_HANDLE, nullptr);
  SetStdHandle(STD_ERROR_HANDLE, INVALID_HANDLE_VALUE);
  const platform::ChildExit child = start_probe({}, from_utf8("x"));
  // Put back before anything is checked, so a failure cannot leave later tests without their
  // handles.
  SetStdHandle(STD_INPUT_HANDLE, input);
  SetStdHandle(STD_ERROR_HANDLE, error);
  EXPECT_EQ(child.error, std::nullopt);
  const Report r = report();
  EXPECT_FALSE(r.std_handles[0]);
  // Output was not touched and must still match the parent's, which shows that each handle is
  // passed on by itself.
  EXPECT_EQ(r.std_handles[1], parent_has_std(1));
  EXPECT_FALSE(r.std_handles[2]);
}
#endif

}  // namespace
