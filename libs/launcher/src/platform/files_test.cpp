/*
 * Exercises the platform file calls against real files in a scratch directory: tests lay out a
 * small tree with the standard library, act on it through `platform::`, then look at the disk
 * again independently of the code under test. The first group takes plain paths. The `InsideDir`
 * group goes through one object bound to a root, which remembers folders it has walked, so the
 * order of looking, renaming and linking is part of what is tested. The `RemoveTree` group checks
 * that deletion stays within the tree. Links, FIFOs, permissions and unnamed files depend on the
 * system and on the user running the tests, so those parts are compiled out or skipped where they
 * cannot be set up.
 */
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "platform/wipe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir_test_support.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Bytes that differ from their neighbours, so a chunk out of order shows.
std::string numbered_bytes(std::size_t size) {
  std::string s(size, '\0');
  // Neighbours differ by 31, and the second term moves the pattern on by one every 256 bytes,
  // which `i * 31` alone would repeat. Byte 0 is 0, byte 256 is 1 and byte 4096 is 16, so swapped
  // blocks of 256 or 4096 bytes do not compare equal.
  for (std::size_t i = 0; i < size; ++i) s[i] = char(i * 31 + i / 256);
  return s;
}

// The last case walks through a regular file as if it were a folder, which has to come out as a
// plain false like a missing name.
TEST(PlatformFiles, CanOpenFilesAndDirectoriesOnly) {
  const ScratchDir scratch;
  put_file(scratch.path / "file", "x");
  fs::create_directory(scratch.path / "dir");
  const struct {
    fs::path path;
    bool can_open;
  } cases[] = {
      {scratch.path / "file", true},
      {scratch.path / "dir", true},
      {scratch.path / "missing", false},
      {scratch.path / "file" / "inside", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::can_open(native(c.path)), c.can_open) << utf8(c.path);
}

TEST(PlatformFiles, MakeDirMakesOneLevel) {
  const ScratchDir scratch;
  fs::create_directory(scratch.path / "existing");
  put_file(scratch.path / "file", "x");
  const struct {
    fs::path dir;
    bool made;
  } cases[] = {
      {scratch.path / "new", true},
      {scratch.path / "existing", true},
      {scratch.path / "file", true},  // something of that name exists
      {scratch.path / "missing" / "child", false},
  };
  // True means that something of that name is there afterwards, not that a folder was made. The
  // checks below therefore look at the disk: the file keeps its contents, and the missing parent
  // is not made on the way to its child.
  for (const auto& c : cases) EXPECT_EQ(platform::make_dir(native(c.dir)), c.made) << utf8(c.dir);
  EXPECT_TRUE(fs::is_directory(scratch.path / "new"));
  EXPECT_EQ(file_contents(scratch.path / "file"), "x"s);
  EXPECT_FALSE(fs::exists(scratch.path / "missing"));
}

TEST(PlatformFiles, ReadChunkGivesTheWholeFileInOrderThenNothing) {
  const ScratchDir scratch;
  // 12293 bytes are a multiple of neither buffer size: full reads leave 5 bytes over with a buffer
  // of 4096 and 1 byte over with a buffer of 7, so the last chunk is a partial one in both rounds.
  const std::string contents = numbered_bytes(3 * 4096 + 5);
  put_file(scratch.path / "data", contents);
  for (const std::size_t buffer_size : {std::size_t(7), std::size_t(4096)}) {
    platform::InputFile file;
    ASSERT_EQ(platform::open_for_reading(native(scratch.path / "data"), file), std::nullopt);
    std::vector<std::uint8_t> buffer(buffer_size);
    std::string read;
    for (;;) {
      const platform::ReadChunk chunk = platform::read_chunk(file, buffer);
      // The error is looked at before the size, or a failed read with no bytes would pass for the
      // end of the file. The streamed text is evaluated only when the assertion fails, so the
      // empty optional is not dereferenced on success.
      ASSERT_FALSE(chunk.error) << platform::describe(*chunk.error);
      ASSERT_LE(chunk.size, buffer_size);
      if (chunk.size == 0) break;
      read.append(reinterpret_cast<const char*>(buffer.data()), chunk.size);
    }
    // Comparing inside `EXPECT_TRUE` keeps a failure from printing thousands of raw bytes; the
    // sizes are printed instead.
    EXPECT_TRUE(read == contents) << "buffer of " << buffer_size << ": " << read.size() << " bytes back";
    // The end has been reported once already; asking again must give the same answer, size 0
    // without an error.
    const platform::ReadChunk after_end = platform::read_chunk(file, buffer);
    EXPECT_EQ(after_end.size, 0u);
    EXPECT_FALSE(after_end.error);
  }
}

TEST(PlatformFiles, ReadingADirectoryOrAMissingFileIsAnError) {
  const ScratchDir scratch;
  platform::InputFile missing;
  const std::optional<platform::OsError> not_found =
      platform::open_for_reading(native(scratch.path / "missing"), missing);
  ASSERT_TRUE(not_found);
  EXPECT_EQ(not_found->code, 2u) << platform::describe(*not_found);  // ENOENT and ERROR_FILE_NOT_FOUND alike

  // POSIX opens a directory and fails its read; Windows refuses to open it.
  platform::InputFile dir;
  std::optional<platform::OsError> error = platform::open_for_reading(native(scratch.path), dir);
  // Whichever of the two calls fails, its error ends up in `error`, so the checks below hold for
  // both systems.
  if (!error) {
    std::vector<std::uint8_t> buffer(16);
    error = platform::read_chunk(dir, buffer).error;
  }
  ASSERT_TRUE(error);
  EXPECT_NE(error->code, 0u);
}

TEST(PlatformFiles, WriteFileCreatesTruncatesAndWritesNothing) {
  const ScratchDir scratch;
  const fs::path file = scratch.path / "out.bin";
  const auto write = [&](std::string_view contents) {
    return platform::write_file(native(file),
                                {reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()});
  };
  const std::string large = numbered_bytes(100000);
  // Each round is shorter than the one before, 100000 bytes, then 5, then 0, so a write that did
  // not truncate would leave a tail of the earlier contents behind.
  for (const std::string& contents : {large, std::string("short"), std::string()}) {
    const std::optional<platform::OsError> error = write(contents);
    EXPECT_FALSE(error) << platform::describe(*error);
    EXPECT_TRUE(file_contents(file) == contents) << contents.size() << " bytes written";
  }
  EXPECT_EQ(fs::file_size(file), 0u);

  // The contents are empty here, so the error has to come from opening the file in a folder that
  // is not there, not from writing.
  const std::optional<platform::OsError> no_dir =
      platform::write_file(native(scratch.path / "missing" / "out.bin"), {});
  EXPECT_TRUE(no_dir);
}

// The span borrows the text and owns nothing, so the text must outlive it. A temporary passed
// within a single call expression lives long enough.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What the file `relative` below the root of `inside` holds, read through it; absent when it does not open.
std::optional<std::string> read_inside(platform::InsideDir& inside, std::string_view relative) {
  platform::InputFile file;
  // An absent result means that the file did not open; an empty string means that it opened and
  // gave no bytes. Tests for refused links rely on that difference.
  if (platform::open_for_reading(inside, native(fs::path(relative)), file)) return std::nullopt;
  std::string contents;
  std::vector<std::uint8_t> buffer(4096);
  for (platform::ReadChunk chunk; (chunk = platform::read_chunk(file, buffer)).size > 0;) {
    contents.append(reinterpret_cast<const char*>(buffer.data()), chunk.size);
  }
  return contents;
}

// The fixture has the same name as the platform class, and inside the tests the bare name means
// the fixture, so the class under test has to be written `platform::InsideDir`. Neither `root` nor
// `outside` exists when a test starts: each test makes what it needs, and some first use the
// object while the root is still missing.
class InsideDir : public testing::Test {
 protected:
  // Gives the error, so a false result is success. `make_dirs` and `remove_empty_folder` work the
  // other way round and give true for success, which matters when reading the expectations below.
  std::optional<platform::OsError> write(platform::InsideDir& inside, std::string_view relative,
                                         std::string_view text) {
    return platform::write_file(inside, native(fs::path(relative)), bytes_of(text));
  }

  // Must stay the first member: the two paths below are built from it, and members are initialised
  // in the order they are declared.
  ScratchDir scratch;
  fs::path root = scratch.path / "root";
  fs::path outside = scratch.path / "outside";
};

TEST_F(InsideDir, FindsWhatWasMadeAfterItLookedAndRefusesToLeaveTheRoot) {
  platform::InsideDir inside(native(root));
  EXPECT_FALSE(platform::open_root(inside));
  platform::InputFile file;
  // Looks for the file before any of its path exists, so that an implementation which remembered
  // the miss would fail to find "a/x" once it is made below.
  const std::optional<platform::OsError> before = platform::open_for_reading(inside, native(fs::path("a/x")), file);
  ASSERT_TRUE(before);
  EXPECT_TRUE(platform::is_missing(*before)) << platform::describe(*before);

  fs::create_directories(root / "a");
  put_file(root / "a" / "x", "made later");
  EXPECT_EQ(read_inside(inside, "a/x"), "made later"s);
  EXPECT_TRUE(platform::make_dirs(inside, native(fs::path("b/c"))));
  EXPECT_FALSE(write(inside, "b/c/y", "written"));
  EXPECT_EQ(file_contents(root / "b" / "c" / "y"), "written"s);

  put_file(root / "file", "in the way");
  // A regular file stands where a folder is needed. `make_dirs` reports failure, and a write
  // through it counts as missing rather than as some other error.
  EXPECT_FALSE(platform::make_dirs(inside, native(fs::path("file/d"))));
  const std::optional<platform::OsError> through_file = write(inside, "file/z", "no");
  ASSERT_TRUE(through_file);
  EXPECT_TRUE(platform::is_missing(*through_file)) << platform::describe(*through_file);

  // The folder outside is really there, so the refusals below cannot come from a missing target.
  // From the root, "a/../../up/d" goes into `a`, back to the root, out to the scratch directory
  // and into `up`, so following it would make `up/d`.
  fs::create_directories(scratch.path / "up");
  EXPECT_FALSE(platform::make_dirs(inside, native(fs::path("a/../../up/d"))));
  EXPECT_TRUE(write(inside, "a/../../up/w", "no"));
  EXPECT_FALSE(fs::exists(scratch.path / "up" / "d"));
  EXPECT_FALSE(fs::exists(scratch.path / "up" / "w"));
}

TEST_F(InsideDir, AFolderSwappedForALinkAfterItWasMetIsNotLookedThrough) {
  fs::create_directories(root / "a");
  fs::create_directories(outside);
  put_file(root / "a" / "x", "first");
  platform::InsideDir inside(native(root));
  // This read makes `inside` meet the folder `a`, and the test depends on it: without it the write
  // below would meet the link first and be refused, as it is for `afresh`.
  ASSERT_EQ(read_inside(inside, "a/x"), "first"s);

  // The folder moves away but remains the same folder; its old name is then given to a link
  // pointing outside the root.
  fs::rename(root / "a", root / "moved");
  // `make_link` gives a reason when it cannot make the link, and the test is then skipped, as
  // there is nothing to check without one.
  if (const auto why = make_link(outside, root / "a")) GTEST_SKIP() << why->c_str();
  EXPECT_FALSE(write(inside, "a/y", "second"));
  EXPECT_EQ(file_contents(root / "moved" / "y"), "second"s);  // into the folder met first
  EXPECT_FALSE(fs::exists(outside / "y"));

  // Met afresh, the link is refused and reads as missing.
  platform::InsideDir afresh(native(root));
  const std::optional<platform::OsError> refused = write(afresh, "a/z", "third");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(platform::is_missing(*refused)) << platform::describe(*refused);
  EXPECT_FALSE(read_inside(afresh, "a/y"));
  EXPECT_FALSE(fs::exists(outside / "z"));
}

// A link at a file's place is never read nor written through. On Windows its
// write fails; POSIX replaces it as a name (the next test).
TEST_F(InsideDir, ALinkAtAFilesPlaceIsNeverFollowed) {
  fs::create_directories(root);
  fs::create_directories(outside / "dir");
  put_file(outside / "file", "outside");
  std::vector<std::pair<fs::path, std::string>> links = {{outside / "dir", "to_dir"}};
#ifndef _WIN32
  links.push_back({outside / "file", "to_file"});  // Wine shows a Unix link to a file as the file
  // The target does not exist, so opening this link for writing in the usual way would create a
  // file outside the root. The last check of the test looks for exactly that.
  links.push_back({outside / "nothing", "dangling"});
#endif
  for (const auto& [target, name] : links) {
    if (const auto why = make_link(target, root / name)) GTEST_SKIP() << why->c_str();
  }
  platform::InsideDir inside(native(root));
  for (const auto& [target, name] : links) {
    EXPECT_FALSE(read_inside(inside, name)) << name;
    const std::optional<platform::OsError> written = write(inside, name, "not through the link");
#ifdef _WIN32
    ASSERT_TRUE(written) << name;
    EXPECT_TRUE(platform::is_missing(*written)) << name << ": " << platform::describe(*written);
    EXPECT_FALSE(read_inside(inside, name)) << name;
#else
    // The write succeeds by putting a regular file where the link was. That is why the name no
    // longer is a link and now reads back through `inside`, while the targets stay as they were.
    EXPECT_FALSE(written) << name << ": " << platform::describe(*written);
    EXPECT_FALSE(fs::is_symlink(root / name)) << name;
    EXPECT_EQ(read_inside(inside, name), "not through the link"s) << name;
#endif
  }
  EXPECT_EQ(file_contents(outside / "file"), "outside"s);
  EXPECT_TRUE(fs::is_empty(outside / "dir"));
  EXPECT_FALSE(fs::exists(outside / "nothing"));
}

// Removal for the installation record: a regular file reached through no link,
// else nothing; folders only when empty and no link.
TEST_F(InsideDir, RemovesOnlyARegularFileOrAnEmptyFolderReachedThroughNoLink) {
  using Outcome = platform::RemoveOutcome;
  fs::create_directories(root / "dir" / "sub");
  fs::create_directories(outside / "dir");
  put_file(root / "file", "ours");
  put_file(root / "dir" / "sub" / "deep", "ours");
  put_file(root / "dir" / "kept", "the user's");
  put_file(outside / "file", "outside");
  put_file(outside / "dir" / "file", "outside");
  // True only when both links were made. Otherwise the rest of the test still runs and just the
  // cases marked `linked` are left out.
  const bool links = !make_link(outside / "file", root / "to_file") && !make_link(outside / "dir", root / "to_dir");
  struct Case {
    std::string path;
    Outcome outcome;
    bool linked;
  };
  // The order matters, as the cases share one tree: the second removal of "file" is missing
  // because the first one succeeded, and removing "dir/sub/deep" empties the folder that is
  // removed further down. A wrong kind of thing at the end of the path is `not_a_file`; a path
  // that leaves the root or passes through a link is `missing`.
  std::vector<Case> cases = {
      {"file", Outcome::removed, false},
      {"file", Outcome::missing, false},
      {"dir", Outcome::not_a_file, false},
      {"dir/sub/deep", Outcome::removed, false},
      {"../outside/file", Outcome::missing, false},
      {"to_file", Outcome::not_a_file, true},
      {"to_dir/file", Outcome::missing, true},
      {"to_dir", Outcome::not_a_file, true},
  };
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
  cases.push_back({"fifo", Outcome::not_a_file, false});
#endif
  platform::InsideDir inside(native(root));
  for (const Case& c : cases) {
    if (c.linked && !links) continue;
    platform::OsError error;
    EXPECT_EQ(platform::remove_file(inside, native(fs::path(c.path)), error), c.outcome) << c.path;
  }
  EXPECT_EQ(file_contents(outside / "file"), "outside"s);
  EXPECT_EQ(file_contents(outside / "dir" / "file"), "outside"s);
  // "dir/sub" is held open by the walk to "deep": it goes all the same.
  EXPECT_TRUE(platform::remove_empty_folder(inside, native(fs::path("dir/sub"))));
  EXPECT_FALSE(platform::remove_empty_folder(inside, native(fs::path("dir"))));  // the user's file
  EXPECT_FALSE(fs::exists(root / "dir" / "sub"));
  EXPECT_EQ(file_contents(root / "dir" / "kept"), "the user's"s);
  if (links) {
    // Empties the folder the link points at, so that a refusal can only be owed to the link and
    // not to a file inside.
    fs::remove(outside / "dir" / "file");
    EXPECT_FALSE(platform::remove_empty_folder(inside, native(fs::path("to_dir"))));
    EXPECT_TRUE(fs::is_directory(outside / "dir"));
    EXPECT_TRUE(fs::exists(root / "to_file"));
  }
}

TEST(PlatformFiles, ReplaceWholeFileLeavesTheNewContentsAndNothingBeside) {
  const ScratchDir scratch;
  const fs::path record = scratch.path / "record";
  // The first round creates the file, the second replaces it with something longer, and the third
  // with nothing, which must leave an empty file and not a missing one.
  for (const std::string contents : {"first", "second, longer", ""}) {
    ASSERT_EQ(platform::replace_whole_file(native(record), bytes_of(contents)), std::nullopt);
    EXPECT_EQ(file_contents(record), contents);
    EXPECT_FALSE(fs::exists(scratch.path / "record.new"));
  }
  EXPECT_TRUE(platform::replace_whole_file(native(scratch.path / "missing" / "record"), bytes_of("x")));
}

#ifndef _WIN32
// A FIFO would block an open until another process opened it too, and a device
// reads without end: neither is waited for, read or written, as if a link were there.
TEST_F(InsideDir, NothingButAFileOrAFolderAtAFilesPlaceIsReadOrWritten) {
  fs::create_directories(root);
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
  std::vector<std::string> names = {"fifo"};
  // Making a device node takes root, so an ordinary run checks the FIFO alone.
  if (::geteuid() == 0) {
    ASSERT_EQ(::mknod((root / "zero").c_str(), S_IFCHR | 0666, ::makedev(1, 5)), 0);
    names.push_back("zero");
  }
  platform::InsideDir inside(native(root));
  for (const std::string& name : names) {
    platform::InputFile file;
    const std::optional<platform::OsError> read = platform::open_for_reading(inside, native(fs::path(name)), file);
    ASSERT_TRUE(read) << name;
    EXPECT_TRUE(platform::is_missing(*read)) << name << ": " << platform::describe(*read);
    const std::optional<platform::OsError> written = write(inside, name, "not for a device");
    // Unlike a link, which a write here replaces, a FIFO or a device makes the write fail and has
    // to stay where it is.
    EXPECT_TRUE(written) << name;
  }
  EXPECT_TRUE(fs::is_fifo(root / "fifo"));
  // A folder is no file either, but reading one is a fault of its own, not a miss.
  fs::create_directory(root / "folder");
  platform::InputFile folder;
  // Opening the folder succeeds and the error comes from the read, so a caller that checks only
  // the open does not yet know that it has no file.
  EXPECT_EQ(platform::open_for_reading(inside, native(fs::path("folder")), folder), std::nullopt);
  std::vector<std::uint8_t> buffer(16);
  EXPECT_TRUE(platform::read_chunk(folder, buffer).error);
}

// Directory order is unspecified, so the names are sorted to compare with a fixed list. Names
// starting with a dot are listed too, which lets these comparisons catch a leftover replacement.
// The path converts to a string by itself only where native paths are narrow strings, as on POSIX.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// What a run killed between writing a replacement and renaming it into place
// leaves beside the file: the name every run gives the replacement of `leaf`.
std::string replacement_left_by_a_kill(std::string_view leaf) {
  std::uint64_t hash = 0xcbf29ce484222325;
  // A 64-bit FNV-1a hash, where overflow wraps by design. The cast keeps a byte above 127 from
  // being sign-extended and changing the upper bits. An empty leaf would leave the starting value
  // as it is.
  for (const char c : leaf) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
  // Sixteen hex digits and the terminating null; the format pads with zeros, so the name has the
  // same length for every hash.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return ".kelvanto-new-"s + hex;
}

// A file that is there is replaced by a new one, never rewritten in place: a
// reader holding the old file keeps its contents, the mode is the contents' own,
// nothing is left beside it, and a folder there fails the write untouched.
TEST_F(InsideDir, AFileThatIsThereIsReplacedNotRewritten) {
  fs::create_directories(root / "folder");
  put_file(root / "folder" / "kept.txt", "inside");
  put_file(root / "held.bin", std::string(100000, 'o'));
  put_file(root / "prog", "#!/bin/sh\nold\n");
  fs::permissions(root / "prog", fs::perms::owner_read | fs::perms::owner_write);  // execute bits taken away
  put_file(root / replacement_left_by_a_kill("left.txt"), "left by a kill");
  put_file(root / "left.txt", "old");
  platform::InsideDir inside(native(root));
  platform::InputFile held;
  // Opened before the write, so `held` refers to the old file. After the name has moved on to the
  // new one, this handle is the only way left to see the old contents.
  ASSERT_FALSE(platform::open_for_reading(inside, "held.bin", held));

  const std::string large = numbered_bytes(300000);
  EXPECT_FALSE(write(inside, "held.bin", large));
  EXPECT_FALSE(write(inside, "prog", "#!/bin/sh\nnew\n"));
  EXPECT_FALSE(write(inside, "left.txt", "new"));
  const std::optional<platform::OsError> on_folder = write(inside, "folder", "no");

  // Twice the size of the old file: had the 300000 new bytes been written in place, the read could
  // return more than 100000 bytes, or other bytes than 'o'.
  std::vector<std::uint8_t> old(200000);
  EXPECT_EQ(platform::read_chunk(held, old).size, 100000u);  // the old file, whole
  EXPECT_TRUE(std::all_of(old.begin(), old.begin() + 100000, [](std::uint8_t b) { return b == 'o'; }));
  EXPECT_EQ(read_inside(inside, "held.bin"), large);
  EXPECT_EQ(file_contents(root / "left.txt"), "new"s);
  const fs::perms umask_left = fs::status(root / "prog").permissions();
  // The old file had no execute bit and the new contents begin with `#!`, so a mode copied from
  // the old file would fail here.
  EXPECT_EQ(umask_left & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(umask_left & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
  ASSERT_TRUE(on_folder);
  EXPECT_EQ(on_folder->code, unsigned(EISDIR)) << platform::describe(*on_folder);
  EXPECT_EQ(file_contents(root / "folder" / "kept.txt"), "inside"s);
  // The full list shows that neither the writes, the failed one on the folder included, nor the
  // planted leftover left a name behind.
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"folder", "held.bin", "left.txt", "prog"}));
}

// What permissions allow is what writing in place allowed: a file the process
// may not write keeps its contents; in a folder nothing may be added to, a file
// it may write is rewritten in place.
TEST_F(InsideDir, PermissionsDecideAsTheyDidForWritingInPlace) {
  // Permission bits do not stop root, so the refusal expected below would not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write every file";
  fs::create_directories(root / "closed");
  put_file(root / "read-only.txt", "old");
  fs::permissions(root / "read-only.txt", fs::perms::owner_read);
  put_file(root / "closed" / "open.txt", "old");
  // Read and execute let the process list the folder and reach the file in it, but no name can be
  // added, so a replacement beside the file is impossible and only writing in place remains.
  fs::permissions(root / "closed", fs::perms::owner_read | fs::perms::owner_exec);
  platform::InsideDir inside(native(root));
  EXPECT_TRUE(write(inside, "read-only.txt", "new"));
  EXPECT_FALSE(write(inside, "closed/open.txt", "new"));
  // Gives back the right to change the folder, without which its entries could not be deleted
  // afterwards. The checks before it are `EXPECT`, not `ASSERT`, so a failure there does not skip
  // this step.
  fs::permissions(root / "closed", fs::perms::owner_all);
  EXPECT_EQ(file_contents(root / "read-only.txt"), "old"s);
  EXPECT_EQ(file_contents(root / "closed" / "open.txt"), "new"s);
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"closed", "read-only.txt"}));
  EXPECT_EQ(names_in(root / "closed"), std::vector<std::string>{"open.txt"});
}

// A file written before its name may be made: no name appears, and no folder,
// until it is placed, whether the root is there yet or not; placed, it has the
// outcome of write_file. One closed unplaced leaves nothing.
TEST_F(InsideDir, AnUnnamedFileMakesNoNameUntilItIsPlaced) {
  const std::string large = numbered_bytes(300000);
  platform::InsideDir inside(native(root));
  // Opens an unnamed file for `relative` and fills it in two pieces; false means that it could not
  // be opened. The start is handed to `open_unnamed` and then appended again as part of `rest`,
  // yet the placed file holds it once, so opening takes it as a preview and does not write it.
  // With the 10 bytes of "#!/bin/sh\n" the pieces are 1000 and 299010 bytes.
  const auto opened = [&](std::string_view relative, std::string_view start, platform::UnnamedFile& file) {
    const std::optional<platform::OsError> error =
        platform::open_unnamed(inside, native(fs::path(relative)), bytes_of(start), file);
    if (error) return false;
    const std::string rest = std::string(start) + large;
    EXPECT_FALSE(platform::append_unnamed(file, bytes_of(std::string_view(rest).substr(0, 1000))));
    EXPECT_FALSE(platform::append_unnamed(file, bytes_of(std::string_view(rest).substr(1000))));
    return true;
  };
  // The root is missing: the file is made above it.
  platform::UnnamedFile first;
  if (!opened("sub/new.bin", "#!/bin/sh\n", first)) GTEST_SKIP() << "no unnamed files here";
  EXPECT_EQ(names_in(scratch.path), std::vector<std::string>{});
  platform::UnnamedFile dropped;
  ASSERT_TRUE(opened("sub/dropped.bin", "x", dropped));
  // Overwriting the object closes the file without placing it. The lists of names below would show
  // "dropped.bin" if that left anything.
  dropped = platform::UnnamedFile();

  // The root appears only after `first` was opened, and `first` must still be placed under it. The
  // old file and the folder take up two of the names wanted below.
  fs::create_directories(root / "sub" / "folder");
  put_file(root / "sub" / "old.bin", "old");
  platform::InputFile held;
  ASSERT_FALSE(platform::open_for_reading(inside, "sub/old.bin", held));
  platform::UnnamedFile replacing;
  platform::UnnamedFile on_folder;
  ASSERT_TRUE(opened("sub/old.bin", "new", replacing));
  // Opening does not mind that a folder has the name already; the refusal comes when the file is
  // placed.
  ASSERT_TRUE(opened("sub/folder", "no", on_folder));
  EXPECT_EQ(names_in(root / "sub"), (std::vector<std::string>{"folder", "old.bin"}));

  EXPECT_FALSE(platform::place_unnamed(inside, "sub/new.bin", first));
  EXPECT_FALSE(platform::place_unnamed(inside, "sub/old.bin", replacing));
  const std::optional<platform::OsError> refused = platform::place_unnamed(inside, "sub/folder", on_folder);
  // Placing gives up the handle and marks the object as holding no file.
  EXPECT_EQ(first.native, -1);
  EXPECT_EQ(file_contents(root / "sub" / "new.bin"), "#!/bin/sh\n" + large);
  EXPECT_EQ(fs::status(root / "sub" / "new.bin").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(file_contents(root / "sub" / "old.bin"), "new" + large);
  std::vector<std::uint8_t> old(16);
  // The 3 bytes are "old"; the file now under that name has 300003, more than the buffer of 16
  // would show.
  EXPECT_EQ(platform::read_chunk(held, old).size, 3u);  // the reader keeps the old file
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, unsigned(EISDIR));
  EXPECT_EQ(names_in(scratch.path), std::vector<std::string>{"root"});
  EXPECT_EQ(names_in(root / "sub"), (std::vector<std::string>{"folder", "new.bin", "old.bin"}));
  EXPECT_EQ(names_in(root / "sub" / "folder"), std::vector<std::string>{});
}
#endif

#ifdef _WIN32
TEST_F(InsideDir, NamesThePathRulesRewriteMeanWhatTheyMeanToEveryOtherProgram) {
  fs::create_directories(root);
  platform::InsideDir inside(native(root));
  ASSERT_TRUE(platform::make_dirs(inside, native(fs::path("dots."))));
  // Windows path rules drop dots and spaces at the end of a name, so this has to reach
  // "dots/trail". Had the names been passed on literally, a file would appear that ordinary
  // programs could not open by the name they see, and the listing below would differ.
  EXPECT_FALSE(write(inside, "dots./trail. ", "x"));
  EXPECT_EQ(read_inside(inside, "dots/trail"), "x"s);
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    names.push_back(utf8(entry.path().lexically_relative(root).generic_string()));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dots", "dots/trail"}));
}
#endif

// Eight threads make the same folders through one object at the same time, while the thread number
// in the name keeps each file to a single thread. A file holds its own path as contents, so text
// that ends up in the wrong file shows.
TEST_F(InsideDir, ThreadsSharingOneReadAndWriteTheirOwnFiles) {
  constexpr int THREADS = 8, FOLDERS = 12, FILES = 40;
  const auto relative = [](int thread, int file) {
    // Thread 3 and file 17 give "f5/g2/t3-17". As 12 is a multiple of 3, each `f` folder has just
    // one `g` folder, so the 40 files of a thread share 12 folders and many calls meet folders
    // that are there already.
    return "f" + std::to_string(file % FOLDERS) + "/g" + std::to_string(file % 3) + "/t" + std::to_string(thread) +
           "-" + std::to_string(file);
  };
  platform::InsideDir inside(native(root));
  fs::create_directories(root);
  // One string for each thread, sized before they start, so the threads write to separate elements
  // and need no lock.
  std::vector<std::string> failures(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs; the
    // rest is shared by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int f = 0; f < FILES; ++f) {
        const std::string path = relative(t, f);
        if (!platform::make_dirs(inside, native(fs::path(path).parent_path())) || write(inside, path, path) ||
            read_inside(inside, path) != path) {
          failures[t] += path + " ";
        }
      }
    });
  }
  // The failures may be read only after this. The files are then read once more by plain path,
  // which does not depend on what `inside` remembers.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < THREADS; ++t) {
    EXPECT_EQ(failures[t], "") << "thread " << t;
    for (int f = 0; f < FILES; ++f) EXPECT_EQ(file_contents(root / relative(t, f)), relative(t, f));
  }
}

// A tree to remove, and beside it what links inside it may point at.
class RemoveTree : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(outside / "full");
    put_file(outside / "full" / "kept.txt", "kept");
    // Kept empty on purpose: a directory with files in it resists a plain directory removal, while
    // an empty one would vanish if the removal went through a link.
    fs::create_directory(outside / "empty");
    put_file(outside / "kept.bin", "kept too");
    fs::create_directories(tree / "a" / "b");
    put_file(tree / "a" / "b" / "deep.txt", "deep");
    put_file(tree / "top.txt", "top");
  }

  ScratchDir scratch;
  fs::path outside = scratch.path / "outside";
  fs::path tree = scratch.path / "tree";
};

TEST_F(RemoveTree, RemovesEverythingBelow) {
  platform::remove_tree(native(tree));
  EXPECT_FALSE(fs::exists(tree));
  platform::remove_tree(native(tree));  // nothing there: nothing happens
  EXPECT_TRUE(fs::is_directory(outside));
}

// Entering the link would delete "kept.txt" outside the tree, so its contents are what tells.
TEST_F(RemoveTree, DoesNotEnterALinkToADirectory) {
  if (const auto why = make_link(outside / "full", tree / "a" / "link")) GTEST_SKIP() << why->c_str();
  platform::remove_tree(native(tree));
  EXPECT_EQ(file_contents(outside / "full" / "kept.txt"), "kept"s);
}

// The case the test before cannot catch: even without entering the link, a removal that resolves
// it would take the empty target away.
TEST_F(RemoveTree, LeavesTheEmptyDirectoryALinkPointsAt) {
  if (const auto why = make_link(outside / "empty", tree / "a" / "link")) GTEST_SKIP() << why->c_str();
  platform::remove_tree(native(tree));
  EXPECT_TRUE(fs::is_directory(outside / "empty"));
}

TEST_F(RemoveTree, RemovesLinksAsLinks) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine 8 resolves every delete through a Unix link and lists a link to a file as a file";
#endif
  // Handed to `remove_tree` directly, to check that a link given as the top of the tree is removed
  // as a link too.
  const fs::path lone_link = scratch.path / "lone_link";
  for (const auto& [target, link] :
       {std::pair{outside / "full", tree / "a" / "dir_link"}, std::pair{outside / "kept.bin", tree / "file_link"},
        std::pair{outside / "full", lone_link}}) {
    if (const auto why = make_link(target, link)) GTEST_SKIP() << why->c_str();
  }
  platform::remove_tree(native(tree));
  platform::remove_tree(native(lone_link));
  // `symlink_status` looks at the name itself. A plain `exists` follows links and would report a
  // leftover link as gone if its target were missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(lone_link)));
  EXPECT_EQ(file_contents(outside / "full" / "kept.txt"), "kept"s);
  EXPECT_EQ(file_contents(outside / "kept.bin"), "kept too"s);
}

}  // namespace
