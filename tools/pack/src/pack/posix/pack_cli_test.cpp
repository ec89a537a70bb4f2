// The packer run on what only POSIX systems can set up: names Windows cannot
// hold, special files, symbolic links, and signals. Left out of the Windows
// build, where none of these can be made.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "os/os.hpp"
#include "pack_test_support.hpp"

namespace fs = std::filesystem;

namespace {

void make_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

TEST(PackCliPosix, RefusesWhatThePayloadCannotHoldAndWritesNothing) {
  using P = const fs::path&;
  expect_refused({
      {"reserved character", [](P app) { write_file(app / "data/a:b.txt", ""); }, "",
       "data/a:b.txt: name holds the character ':'"},
      {"trailing dot", [](P app) { write_file(app / "data/x.bin.", ""); }, "",
       "data/x.bin.: name ends with a dot, which Windows drops"},
      {"trailing space", [](P app) { write_file(app / "data /x", ""); }, "", "data : name ends with a space"},
      {"device name", [](P app) { write_file(app / "src/Aux.h", ""); }, "", "src/Aux.h: name is the device name AUX"},
      {"backslash", [](P app) { write_file(app / "we\\ird", ""); }, "", "we\\ird: name holds a backslash"},
      {"control character", [](P app) { write_file(app / "bell\a", ""); }, "",
       "bell\a: name holds the control character 0x07"},
      {"not UTF-8", [](P app) { write_file(app / "bad\xFF.txt", ""); }, "", "bad\uFFFD.txt: name is not valid UTF-8"},
      {"link to directory", [](P app) { fs::create_directory_symlink(app / "bin", app / "lib"); }, "",
       "lib: symbolic link to a directory"},
      {"dangling link", [](P app) { fs::create_symlink(app / "gone", app / "x.dll"); }, "",
       "x.dll: symbolic link to nothing; remove it or point it at a file"},
      {"fifo", [](P app) { ::mkfifo((app / "bin/pipe").c_str(), 0600); }, "", "bin/pipe: a fifo"},
      {"socket", [](P app) { make_socket(app / "sock"); }, "", "sock: a socket"},
      {"names one on Windows",
       [](P app) {
         write_file(app /
                        "data/\xC3\x89"
                        "cole.txt",
                    "1");
         write_file(app /
                        "data/\xC3\xA9"
                        "cole.txt",
                    "2");
       },
       "",
       "data/\xC3\x89"
       "cole.txt and data/\xC3\xA9"
       "cole.txt: names differ only in letter case"},
  });
}

// For a payload that is not for Windows, such a pair is packed, with a warning.
TEST(PackCliPosix, NamesOneOnWindowsAreAWarningForLinux) {
  const PackScratchDir scratch;
  write_file(scratch.path / "app/app.exe", "#!/bin/sh\n");
  write_file(scratch.path /
                 "app/\xC3\x89"
                 "cole.txt",
             "1");
  write_file(scratch.path /
                 "app/\xC3\xA9"
                 "cole.txt",
             "2");
  const fs::path out = scratch.path / "out";
  const RunResult run =
      run_pack_tool({"pack", scratch.path / "app", "--exe", "app.exe", "-o", out, "-q", "--target", "linux"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "warning: \xC3\x89"
            "cole.txt and \xC3\xA9"
            "cole.txt: names differ only in letter case, which "
            "Windows holds as one file\n");
  EXPECT_TRUE(fs::exists(out));
}

// A Linux payload holds what Linux holds; only what the format itself cannot
// carry stays refused.
TEST(PackCliPosix, TargetLinuxAppliesLinuxNameRules) {
  const PackScratchDir scratch;
  const fs::path app = scratch.path / "app";
  write_file(app / "bin/app",
             "\x7f"
             "ELF");
  for (const char* name : {"a:b.txt", "CON.txt", "trailing. ", "CONOUT$", "tab\there"}) write_file(app / name, name);
  const fs::path out = scratch.path / "out";
  const RunResult linux = run_pack_tool({"pack", app, "--exe", "bin/app", "-o", out, "-q", "--target", "linux"});
  EXPECT_EQ(linux.status, 0) << linux.err;
  EXPECT_EQ(linux.err, "");
  RawPayload payload;
  ASSERT_TRUE(parse_raw(read_file(out), payload));
  EXPECT_EQ(payload.entries.size(), 6u);

  write_file(app / "we\\ird", "");
  const RunResult backslash = run_pack_tool({"pack", app, "--exe", "bin/app", "-o", out, "-q", "--target", "linux"});
  EXPECT_EQ(backslash.status, 1);
  EXPECT_EQ(backslash.err, "error: we\\ird: name holds a backslash, which the payload uses to separate names\n");
}

// --jobs by default: one worker per core the packer may run on, not per core
// the machine has.
TEST(PackCliPosix, UsableCoresFollowTheAffinity) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(os::usable_cores(), static_cast<unsigned>(CPU_COUNT(&all)));
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned pinned = os::usable_cores();
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(pinned, 1u);
}

TEST(PackCliPosix, InterruptedPackLeavesNoPayloadBehind) {
  const PackScratchDir scratch;
  write_file(scratch.path / "app/app.exe", sample_bytes(24 << 20, 5));  // minutes at quality 11
  const fs::path out = scratch.path / "out";
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number);
    write_file(out, "old");
    const int pid = start_program(
        {std::string(KELVANTO_PACK_EXE), "pack", scratch.path / "app", "--exe", "app.exe", "-o", out, "--jobs", "1"},
        {}, "/dev/null", scratch.path / "err");
    const fs::path temp = out.string() + ".tmp-" + std::to_string(pid);
    for (int i = 0; i < 1000 && !fs::exists(temp); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(fs::exists(temp));
    ::kill(pid, signal_number);
    EXPECT_EQ(wait_program(pid), 128 + signal_number);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(read_file(out), "old");
  }
}

}  // namespace
