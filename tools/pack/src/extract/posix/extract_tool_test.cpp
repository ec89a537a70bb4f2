// extract run against what only POSIX systems can plant in its output folder:
// symbolic links, hard links and named pipes, natively; its modes; and its
// memory on an entry that decodes to far more than the file holds.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <brotli/encode.h>

#include <functional>

#include "entry/encode.hpp"
#include "pack_test_support.hpp"

namespace fs = std::filesystem;

namespace {

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// A payload of data/a.txt ("new") and app.exe.
fs::path small_payload(const fs::path& scratch) {
  write_file(scratch / "app" / "data" / "a.txt", "new");
  write_file(scratch / "app" / "app.exe", "MZ");
  const fs::path payload = scratch / "small.payload";
  EXPECT_EQ(run_pack_tool({"pack", scratch / "app", "--exe", "app.exe", "-o", payload, "--quiet"}).status, 0);
  return payload;
}

// Whatever is planted below DIR, extract never writes outside it: a link is
// not followed but refused, as is a pipe (which would block an open for ever);
// a hard link is replaced, so the file it shares keeps its contents.
TEST(ExtractPosix, FollowsNoLinkBelowTheFolderAndRefusesWhatIsNoFileNorFolder) {
  using P = const fs::path&;
  struct Case {
    const char* what;
    std::function<void(P out, P outside)> plant;
    std::string message;  // empty: extract succeeds
  };
  const std::vector<Case> cases = {
      {"link at the file", [](P out, P outside) { fs::create_symlink(outside / "victim.txt", out / "data" / "a.txt"); },
       "data/a.txt: a symbolic link, not a regular file"},
      {"dangling link at the file",
       [](P out, P outside) { fs::create_symlink(outside / "new.txt", out / "data" / "a.txt"); },
       "data/a.txt: a symbolic link, not a regular file"},
      {"link at the folder",
       [](P out, P outside) {
         fs::remove(out / "data");
         fs::create_directory_symlink(outside, out / "data");
       },
       "data: a symbolic link, not a folder"},
      {"pipe at the file", [](P out, P) { ASSERT_EQ(::mkfifo((out / "data" / "a.txt").c_str(), 0600), 0); },
       "data/a.txt: a named pipe, not a regular file"},
      {"pipe at the folder",
       [](P out, P) {
         fs::remove(out / "data");
         ASSERT_EQ(::mkfifo((out / "data").c_str(), 0600), 0);
       },
       "data: a named pipe, not a folder"},
      {"file at the folder",
       [](P out, P) {
         fs::remove(out / "data");
         write_file(out / "data", "x");
       },
       "data: a file, not a folder"},
      {"folder at the file", [](P out, P) { fs::create_directory(out / "data" / "a.txt"); },
       "data/a.txt: a folder, not a regular file"},
      {"hard link at the file",
       [](P out, P outside) { fs::create_hard_link(outside / "victim.txt", out / "data" / "a.txt"); }, ""},
      {"an old file", [](P out, P) { write_file(out / "data" / "a.txt", "old, and longer than the new"); }, ""},
  };
  const PackScratchDir scratch;
  const fs::path payload = small_payload(scratch.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PackScratchDir run;
    const fs::path out = run.path / "out", outside = run.path / "outside";
    fs::create_directories(out / "data");
    write_file(outside / "victim.txt", "victim");
    fs::permissions(outside / "victim.txt", fs::perms(0600));
    c.plant(out, outside);
    const RunResult extracted = run_pack_tool({"extract", payload, "-o", out});
    if (c.message.empty()) {
      EXPECT_EQ(extracted.status, 0) << extracted.err;
      EXPECT_EQ(read_file(out / "data" / "a.txt"), "new");
    } else {
      EXPECT_EQ(extracted.status, 1);
      EXPECT_EQ(extracted.err, "error: " + utf8(out) + "/" + c.message + "\n");
    }
    EXPECT_EQ(read_file(outside / "victim.txt"), "victim");
    EXPECT_EQ(mode_of(outside / "victim.txt"), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".kvx-")) << entry.path();
    }
  }
}

// DIR itself is the user's choice and may be a link: followed, as the system resolves it.
TEST(ExtractPosix, TheFolderItselfMayBeALink) {
  const PackScratchDir scratch;
  const fs::path payload = small_payload(scratch.path);
  fs::create_directory(scratch.path / "real");
  fs::create_directory_symlink(scratch.path / "real", scratch.path / "out");
  const RunResult extracted = run_pack_tool({"extract", payload, "-o", scratch.path / "out"});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(read_file(scratch.path / "real" / "data" / "a.txt"), "new");
}

// Programs and scripts come out runnable, as the Linux launcher installs them:
// 0777 or 0666 less the umask, never group- or other-writable, whatever was there.
TEST(ExtractPosix, GivesEachFileTheModeTheLauncherGivesIt) {
  const PackScratchDir scratch;
  write_file(scratch.path / "app" / "bin" / "tool", std::string("\x7f"
                                                                "ELF\x02\x01\x01",
                                                                7) +
                                                        std::string(100, '\0'));
  write_file(scratch.path / "app" / "bin" / "run.sh", "#!/bin/sh\necho hi\n");
  write_file(scratch.path / "app" / "share" / "data.txt", "#not a script, #! later");
  write_file(scratch.path / "app" / "empty", "");
  const fs::path payload = scratch.path / "modes.payload";
  ASSERT_EQ(run_pack_tool({"pack", scratch.path / "app", "--exe", "bin/tool", "-o", payload, "--quiet"}).status, 0);
  struct Case {
    mode_t umask, program, data;
  };
  for (const Case c : {Case{022, 0755, 0644}, Case{077, 0700, 0600}, Case{0, 0755, 0644}, Case{027, 0750, 0640}}) {
    SCOPED_TRACE(c.umask);
    const fs::path out = scratch.path / ("out-" + std::to_string(c.umask));
    // An old file with other bits is replaced along with them.
    write_file(out / "bin" / "run.sh", "old");
    fs::permissions(out / "bin" / "run.sh", fs::perms(0666));
    const mode_t before = ::umask(c.umask);
    const RunResult extracted = run_pack_tool({"extract", payload, "-o", out});
    ::umask(before);
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(mode_of(out / "bin" / "tool"), c.program);
    EXPECT_EQ(mode_of(out / "bin" / "run.sh"), c.program);
    EXPECT_EQ(mode_of(out / "share" / "data.txt"), c.data);
    EXPECT_EQ(mode_of(out / "empty"), c.data);
  }
}

// A Brotli stream of `size` zero bytes: a few hundred bytes for hundreds of MiB.
std::string zeros_stream(std::size_t size, std::string& md5) {
  BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, 2);
  BrotliEncoderSetParameter(state, BROTLI_PARAM_LGWIN, 24);
  platform::Md5 digest(md5_algorithm());
  const std::vector<std::uint8_t> block(1 << 20, 0);
  std::string stream;
  for (std::size_t fed = 0; fed <= size;) {
    const bool last = fed == size;
    std::size_t available_in = last ? 0 : std::min(block.size(), size - fed);
    const std::uint8_t* next_in = block.data();
    if (!last) digest.update(std::span(block).first(available_in));
    fed += available_in;
    do {
      std::size_t available_out = 0;
      BrotliEncoderCompressStream(state, last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS, &available_in,
                                  &next_in, &available_out, nullptr, nullptr);
      const std::uint8_t* out = nullptr;
      std::size_t n = 0;
      while ((out = BrotliEncoderTakeOutput(state, &n)) != nullptr && n > 0) stream.append(out, out + n);
    } while (available_in > 0 || BrotliEncoderHasMoreOutput(state) || (last && !BrotliEncoderIsFinished(state)));
    if (last) break;
  }
  BrotliEncoderDestroyInstance(state);
  md5 = hex_of(digest.finish());
  return stream;
}

// Runs the packer with `args` and returns its peak resident memory in KiB, as
// the kernel counted it for that one process.
long peak_kib_of(std::vector<Arg> args, int& status) {
  const PackScratchDir streams;
  args.insert(args.begin(), Arg(KELVANTO_PACK_EXE));
  const int pid = start_program(args, {}, streams.path / "out", streams.path / "err");
  int raw = 0;
  rusage usage{};
  if (::wait4(pid, &raw, 0, &usage) != pid) return -1;
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return usage.ru_maxrss;
}

// verify and extract decode, digest and write as a stream: an entry of 384 MiB
// of zeros in a file of under a KiB costs them no more memory than a small one.
TEST(ExtractPosix, AnEntryDecodingToHundredsOfMebibytesTakesBoundedMemory) {
  constexpr std::size_t SIZE = std::size_t(384) << 20;
  RawPayload payload;
  std::string md5;
  payload.entries.push_back({".\\zeros.bin", zeros_stream(SIZE, md5), ""});
  payload.entries.back().md5 = md5;
  payload.exe = ".\\zeros.bin";
  const PackScratchDir scratch;
  const fs::path bomb = scratch.path / "bomb.payload";
  write_file(bomb, serialize(payload));
  ASSERT_LT(fs::file_size(bomb), 2048u);
  int status = -1;
  const long small = peak_kib_of({"verify", small_payload(scratch.path)}, status);
  ASSERT_EQ(status, 0);
  // Well below the entry's size: a small run's peak and the decoder's window with
  // a few pieces, room left for a sanitizer's shadow of them (ThreadSanitizer's
  // adds about 90 MiB).
  const long bound = small + 160 * 1024;
  const long verify = peak_kib_of({"verify", bomb}, status);
  EXPECT_EQ(status, 0);
  EXPECT_LT(verify, bound) << "a small verify peaks at " << small << " KiB";
  const long extract = peak_kib_of({"extract", bomb, "-o", scratch.path / "out"}, status);
  EXPECT_EQ(status, 0);
  EXPECT_LT(extract, bound) << "a small verify peaks at " << small << " KiB";
  EXPECT_EQ(fs::file_size(scratch.path / "out" / "zeros.bin"), SIZE);
  std::printf("peak resident KiB: small verify %ld, verify %ld, extract %ld\n", small, verify, extract);
}

}  // namespace
