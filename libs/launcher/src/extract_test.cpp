#include "extract.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "launcher_test_support.hpp"
#include "paths.hpp"
#include "scratch_dir_test_support.hpp"
#include "text.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <grp.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A Brotli stream holding `contents` in uncompressed meta-blocks of up to 64 KiB,
// or the empty stream.
std::string stored_stream(std::string_view contents) {
  if (contents.empty()) return "\x3B";
  std::string stream;
  std::uint32_t bits = 0;
  int count = 0;
  const auto put = [&](std::uint32_t value, int width) {
    bits |= value << count;
    for (count += width; count >= 8; count -= 8, bits >>= 8) stream += char(bits & 0xFF);
  };
  const auto to_byte = [&] { put(0, (8 - count) % 8); };
  put(0, 1);  // WBITS 16
  for (std::size_t at = 0; at < contents.size(); at += 65536) {
    const std::size_t n = std::min<std::size_t>(65536, contents.size() - at);
    // Not last, four nibbles, MLEN-1, uncompressed; then the bytes from a byte boundary.
    put(0, 1);
    put(0, 2);
    put(static_cast<std::uint32_t>(n - 1), 16);
    put(1, 1);
    to_byte();
    stream += contents.substr(at, n);
  }
  put(3, 2);  // last and empty
  to_byte();
  return stream;
}

// `size` bytes that differ from piece to piece of the decoded contents.
std::string large_contents(std::size_t size) {
  std::string contents(size, '\0');
  for (std::size_t i = 0; i < size; ++i) contents[i] = char((i * 7 + i / 4099) & 0xFF);
  return contents;
}

std::string md5_text(std::string_view contents) {
  const platform::Md5Algorithm md5;
  return text::hex_lower(platform::md5_of(md5, bytes_of(contents)).value());
}

/// A packed file; its FileEntry views these strings, as an index views the payload.
struct Packed {
  std::string path;
  std::string stream;
  std::string md5;
  std::string contents;  // what the stream decodes to, where the test keeps it

  FileEntry entry() const { return {path, bytes_of(stream), bytes_of(md5)}; }
};

Packed packed(std::string path, std::string_view contents) {
  return {std::move(path), stored_stream(contents), md5_text(contents), std::string(contents)};
}

// A modification time no extraction during the test can give, in whole seconds
// so that every platform stores it exactly.
fs::file_time_type long_ago() {
  return std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
}

class ExtractInto : public testing::Test {
 protected:
  // The progress lines of extracting `file`.
  std::string extract(const Packed& file) {
    return captured_progress([&] { extract_one(file); });
  }

  // Extracts `file` as a run would, with the installation directory opened afresh.
  void extract_one(const Packed& file) {
    platform::InsideDir dir(native(install));
    extraction::extract_into(file.entry(), dir, work);
  }

  // Where the stored path `stored` lands: the installation directory, the
  // platform's separator, the stored path with its own separators turned into it.
  fs::path destination(std::string stored) const {
    std::string relative = std::move(stored);
    for (char& c : relative) c = c == '\\' ? char(fs::path::preferred_separator) : c;
    return fs::path(utf8(install) + char(fs::path::preferred_separator) + relative);
  }

  // The skip line of a stored path: its separators as the platform's own.
  static std::string skip_line(std::string stored) {
    for (char& c : stored) c = c == '\\' ? char(fs::path::preferred_separator) : c;
    return "skip " + stored + "\n";
  }

  std::string writing_lines(const std::string& stored_path, std::string_view stored_md5, std::string_view on_disk) {
    return "writing " + utf8(destination(stored_path)) + "\n" + std::string(stored_md5) + " -> " +
           std::string(on_disk) + "\n";
  }

  ScratchDir scratch;
  fs::path install = scratch.path / "install";
  extraction::ExtractScratch work;
};

using ExtractIntoDeathTest = ExtractInto;

TEST_F(ExtractInto, BringsEachFileUpToDate) {
  struct Run {
    std::string output;
    bool rewrites;
  };
  struct Case {
    const char* name;
    Packed file;
    std::optional<std::string> existing;  // what the destination holds beforehand
    std::string contents;                 // what it holds after each run
    std::vector<Run> runs;
  };
  Packed upper = packed(".\\upper.txt", "hi");
  upper.md5 = "49F68A5C8493EC2C0BF489821C21FC3B";
  const std::string upper_lines = writing_lines(upper.path, upper.md5, "49f68a5c8493ec2c0bf489821c21fc3b");
  const Case cases[] = {
      {"missing, with missing directories", packed(".\\a\\b\\new.txt", "new"), std::nullopt, "new", {{"", true}}},
      {"current", packed(".\\same.txt", "same"), "same", "same", {{skip_line(".\\same.txt"), false}}},
      {"differing",
       packed(".\\differ.txt", "new"),
       "old",
       "new",
       {{writing_lines(".\\differ.txt", "22af645d1859cb5ca6da0c484f1f37ea", "149603e6c03516362a8da23f624db945"), true},
        {skip_line(".\\differ.txt"), false}}},
      {"empty", packed(".\\empty.txt", ""), std::nullopt, "", {{"", true}, {skip_line(".\\empty.txt"), false}}},
      // Decoded in many pieces, the last one partly filled.
      {"large",
       packed(".\\large.bin", large_contents((std::size_t(5) << 20) + 12345)),
       "old",
       large_contents((std::size_t(5) << 20) + 12345),
       {{writing_lines(".\\large.bin", md5_text(large_contents((std::size_t(5) << 20) + 12345)), md5_text("old")),
         true},
        {skip_line(".\\large.bin"), false}}},
      // The digest on disk is lowercase, so an uppercase one never matches.
      {"uppercase digest", upper, "hi", "hi", {{upper_lines, true}, {upper_lines, true}}},
  };
  const fs::file_time_type old = long_ago();
  for (const Case& c : cases) {
    const fs::path dest = destination(c.file.path);
    if (c.existing) {
      fs::create_directories(dest.parent_path());
      put_file(dest, *c.existing);
    }
    for (std::size_t run = 0; run < c.runs.size(); ++run) {
      const bool existed = fs::exists(dest);
      if (existed) fs::last_write_time(dest, old);
      EXPECT_EQ(extract(c.file), c.runs[run].output) << c.name << ", run " << run;
      EXPECT_EQ(file_contents(dest), c.contents) << c.name << ", run " << run;
      if (existed) {
        EXPECT_EQ(fs::last_write_time(dest) != old, c.runs[run].rewrites) << c.name << ", run " << run;
      }
    }
  }
}

TEST_F(ExtractInto, AFileWhereItsDirectoryBelongsIsPassedOver) {
  fs::create_directory(install);
  put_file(install / "blocker", "in the way");
  EXPECT_EQ(extract(packed(".\\blocker\\x.txt", "new")), "");
  EXPECT_EQ(file_contents(install / "blocker"), "in the way"s);
  // The run goes on with the next file.
  EXPECT_EQ(extract(packed(".\\after.txt", "after")), "");
  EXPECT_EQ(file_contents(install / "after.txt"), "after"s);
}

// A link planted inside the installation at a directory's place on the way is
// neither read nor written through; the entry is passed over. (At a file's place
// it is never followed either: platform/files_test.)
TEST_F(ExtractInto, NothingIsReadOrWrittenThroughALinkInside) {
  struct Case {
    const char* name;
    const char* stored;  // the packed path; its link sits at `link`
    const char* link;
    bool to_directory;
  };
  const Case cases[] = {
      {"directory position", ".\\dir\\x.txt", "dir", true},
      {"deeper directory position", ".\\a\\dir\\x.txt", "a/dir", true},
  };
  const fs::path outside = scratch.path / "outside";
  fs::create_directories(outside);
  const fs::file_time_type old = long_ago();
  for (const Case& c : cases) {
    put_file(outside / "x.txt", "outside");
    fs::last_write_time(outside / "x.txt", old);
    fs::create_directories((install / c.link).parent_path());
    const fs::path target = c.to_directory ? outside : outside / "x.txt";
    if (const auto why = make_link(target, install / c.link)) GTEST_SKIP() << why->c_str();
    for (const char* contents : {"outside", "new"}) {
      EXPECT_EQ(extract(packed(c.stored, contents)), "") << c.name << ", " << contents;
      EXPECT_EQ(file_contents(outside / "x.txt"), "outside"s) << c.name;
      EXPECT_EQ(fs::last_write_time(outside / "x.txt"), old) << c.name;
    }
    EXPECT_EQ(fs::directory_iterator(outside)->path().filename(), "x.txt") << c.name;
  }
  // The run goes on with the next file.
  EXPECT_EQ(extract(packed(".\\after.txt", "after")), "");
  EXPECT_EQ(file_contents(install / "after.txt"), "after"s);
}

#ifdef _WIN32
TEST_F(ExtractInto, ADestinationThatCannotBeWrittenKeepsItsContents) {
  const Packed file = packed(".\\locked.txt", "new");
  const fs::path dest = destination(file.path);
  fs::create_directory(install);
  put_file(dest, "old");
  // Held open sharing only reading: the launcher may digest it, not rewrite it.
  const HANDLE held = CreateFileW(dest.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
  const std::string output = extract(file);
  CloseHandle(held);
  EXPECT_EQ(output, writing_lines(file.path, file.md5, md5_text("old")));
  EXPECT_EQ(file_contents(dest), "old"s);
}
#else
bool drop_to_nobody() {
  const gid_t group = 65534;
  const uid_t user = 65534;
  return ::setgroups(0, nullptr) == 0 && ::setresgid(group, group, group) == 0 && ::setresuid(user, user, user) == 0;
}

TEST_F(ExtractInto, ADestinationThatCannotBeWrittenKeepsItsContents) {
  const Packed file = packed(".\\locked.txt", "new");
  const fs::path dest = destination(file.path);
  fs::create_directory(install);
  put_file(dest, "old");
  // Readable by everyone, writable by no one but root; the directories passable.
  fs::permissions(dest, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  for (const fs::path& dir : {scratch.path, install}) {
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  }
  if (::geteuid() != 0 && ::access(dest.c_str(), W_OK) == 0) {
    GTEST_SKIP() << "a 0444 file is writable for this user, and only root can become one it is not";
  }
  // Root writes a 0444 file, so the extraction runs as nobody in a child.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);  // the progress lines, where the death test looks
        if (::geteuid() == 0 && !drop_to_nobody()) ::_exit(10);
        if (::access(dest.c_str(), W_OK) == 0) ::_exit(11);  // nothing would refuse the write
        extract_one(file);
        ::_exit(file_contents(dest) == "old" ? 0 : 12);
      },
      testing::ExitedWithCode(0), "^writing .*locked\\.txt\n" + file.md5 + " -> " + md5_text("old") + "\n$");
  EXPECT_EQ(file_contents(dest), "old"s);
}
#endif

TEST_F(ExtractIntoDeathTest, ADirectoryWhereAFileBelongsEndsTheProcess) {
  fs::create_directories(install / "dir");
  const Packed file = packed(".\\dir", "x");
  EXPECT_DEATH(extract_one(file),
               "^thread 'main' panicked at 'an operation expected to succeed returned an error: .+', "
               "libs/launcher/src/extract\\.cpp:" KELVANTO_RE_DIGITS ":" KELVANTO_RE_DIGITS "\n");
}

TEST_F(ExtractIntoDeathTest, ContentsThatCannotBeHadEndTheProcessAndWriteNothing) {
  const std::string invalid_data = "Invalid Data', libs/launcher/src/checked_payload\\.cpp:";
  const std::string mismatch = ": digest mismatch: stored .+, contents give .+', libs/launcher/src/extract\\.cpp:";
  // A byte changed in the last piece of a large file: the stream still decodes.
  const std::string large = large_contents((std::size_t(3) << 20) + 5);
  std::string changed = large;
  changed.back() ^= 1;
  const struct {
    const char* stored_path;
    std::optional<std::string> existing;
    std::string stream;
    std::string digest_of;  // the contents whose digest is stored
    std::string message;
  } cases[] = {
      {".\\sub\\missing.bin", std::nullopt, "\xFF\xFF\xFF\xFF", "new", invalid_data},
      {".\\differing.bin", "old", "\xFF\xFF\xFF\xFF", "new", invalid_data},
      {".\\other\\missing.bin", std::nullopt, stored_stream("other"), "new", ".*missing\\.bin" + mismatch},
      {".\\changed.bin", "old", stored_stream(changed), large, ".*changed\\.bin" + mismatch},
  };
  for (const auto& c : cases) {
    const Packed file{c.stored_path, c.stream, md5_text(c.digest_of), {}};
    const fs::path dest = destination(file.path);
    if (c.existing) {
      fs::create_directory(install);
      put_file(dest, *c.existing);
    }
    // Where progress shares standard error, the writing lines come first.
    const bool progress_on_stderr = platform::progress_stream() == platform::StdStream::error;
    const std::string before = progress_on_stderr && c.existing ? "^writing .*\n[0-9a-f]+ -> [0-9a-f]+\n" : "^";
    EXPECT_DEATH(extract_one(file),
                 before + "thread 'main' panicked at '" + c.message + KELVANTO_RE_DIGITS ":" KELVANTO_RE_DIGITS "\n");
    // The child worked in this directory: for a missing file it made the parent.
    EXPECT_TRUE(fs::is_directory(dest.parent_path())) << c.stored_path;
    EXPECT_EQ(file_contents(dest), c.existing) << c.stored_path;
  }
}

}  // namespace

namespace {

// A payload of `files`: the index views their strings.
PayloadIndex index_of(const std::vector<Packed>& files) {
  PayloadIndex reader;
  for (const Packed& file : files) reader.files.push_back(file.entry());
  reader.exe = ".\\app.exe";
  return reader;
}

// Every file and folder below `root`, with the contents of each file, in order.
std::string tree_of(const fs::path& root) {
  std::vector<std::string> lines;
  if (!fs::exists(root)) return "(none)";
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    const std::string name = utf8(fs::relative(e.path(), root));
    lines.push_back(e.is_directory() ? name + "/" : name + " = " + file_contents(e.path()).value_or("?"));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Many small files in nested folders, and entries that depend on an earlier
// one: the same path twice, the same name spelled differently, a file and then
// a file below a folder of that name.
std::vector<Packed> mixed_payload() {
  // A large file first, decoded in many pieces, and written again soon after.
  std::vector<Packed> files{packed(".\\big\\large.bin", large_contents(std::size_t(4) << 20))};
  for (int i = 0; i < 400; ++i) {
    files.push_back(
        packed(".\\d" + std::to_string(i % 7) + "\\sub" + std::to_string(i % 3) + "\\f" + std::to_string(i) + ".txt",
               "contents of " + std::to_string(i)));
    // Right behind the one it depends on, where a worker would reach it first.
    if (i % 25 == 24) files.push_back(packed(files.back().path, "again " + std::to_string(i)));
    if (i == 3) files.push_back(packed(".\\big\\.\\large.bin", "the large file written again"));
    if (i == 100) files.push_back(packed(".\\d0\\sub1\\f91.txt", "the second f91"));
    if (i == 150) files.push_back(packed(".\\d2\\.\\sub2\\f2.txt", "f2 spelled with a dot"));
    if (i == 200) files.push_back(packed(".\\D3\\SUB0\\F3.TXT", "f3 in capitals"));
    if (i == 250) files.push_back(packed(".\\d4\\sub1\\f4.txt\\below", "below a file"));
    if (i == 300) files.push_back(packed(".\\d5\\\\sub2\\\\f5.txt", "f5 with doubled separators"));
  }
  return files;
}

class ExtractAll : public ExtractInto {
 protected:
  // Lays out what the installation holds beforehand: every seventh file
  // current, every fifth altered, the rest missing. No folder is made where an
  // entry's file belongs.
  void prepare(const fs::path& root, const std::vector<Packed>& files) {
    const auto destination_below = [&](const Packed& file) {
      std::string stored = file.path.substr(2);
      for (char& c : stored) c = c == '\\' ? char(fs::path::preferred_separator) : c;
      return (root / fs::path(stored)).lexically_normal();
    };
    std::set<fs::path> files_at;
    for (const Packed& file : files) files_at.insert(destination_below(file));
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (i % 5 != 0 && i % 7 != 0) continue;
      const fs::path dest = destination_below(files[i]);
      if (files_at.count(dest.parent_path()) != 0) continue;
      std::error_code ignored;
      fs::create_directories(dest.parent_path(), ignored);
      if (!fs::is_directory(dest.parent_path())) continue;
      put_file(dest, i % 5 == 0 ? "altered" : files[i].contents);
    }
  }

  std::string run_all(const std::vector<Packed>& files, const fs::path& root, unsigned workers) {
    const PayloadIndex reader = index_of(files);
    return captured_progress([&] { extraction::extract_all(reader, {}, native(root), workers); });
  }
};

using ExtractAllDeathTest = ExtractAll;

TEST(CommitBounds, EntriesThatMayMeetOnDiskWaitForEachOther) {
#ifdef _WIN32
  constexpr bool folds_case = true;
#else
  constexpr bool folds_case = false;
#endif
  const std::size_t case_bound = folds_case ? 1 : 0;
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::size_t> bounds;
  };
  const Case cases[] = {
      {{".\\a.txt", ".\\b.txt", ".\\c\\d.txt"}, {0, 0, 0}},
      {{".\\a.txt", ".\\b.txt", ".\\a.txt"}, {0, 0, 1}},                 // the same path again
      {{".\\x\\y", ".\\x\\.\\y", ".\\x\\\\y", ".\\x/y"}, {0, 1, 2, 3}},  // spelled four ways
      {{".\\a", ".\\a\\b"}, {0, 1}},                                     // a file, then below it
      {{".\\a\\b\\c", ".\\q", ".\\a"}, {0, 0, 1}},                       // a folder, then a file there
      {{".\\a\\b", ".\\a\\c"}, {0, 0}},                                  // siblings share only a folder
      {{".\\Data\\File.txt", ".\\data\\file.TXT"}, {0, case_bound}},
      {{".\\x", ".\\..\\x", ".\\y"}, {0, 1, 2}},  // ".." may be anything
  };
  for (const Case& c : cases) {
    std::vector<Packed> files;
    for (const std::string& path : c.paths) files.push_back(packed(path, "x"));
    EXPECT_EQ(extraction::commit_bounds(index_of(files)), c.bounds) << c.paths.back();
  }
#ifdef _WIN32
  // Windows drops trailing dots and spaces, reads "name:stream" as the file, and
  // a short name may be any long one.
  const Case windows[] = {
      {{".\\a.txt", ".\\a.txt. "}, {0, 1}},
      {{".\\a.txt", ".\\a.txt:stream"}, {0, 1}},
      {{".\\Program Files\\x", ".\\PROGRA~1\\y", ".\\z"}, {0, 1, 2}},
  };
  for (const Case& c : windows) {
    std::vector<Packed> files;
    for (const std::string& path : c.paths) files.push_back(packed(path, "x"));
    EXPECT_EQ(extraction::commit_bounds(index_of(files)), c.bounds) << c.paths.back();
  }
#endif
}

TEST_F(ExtractAll, WorkersGiveTheLinesAndFilesOfOneByOne) {
  const std::vector<Packed> files = mixed_payload();
  const fs::path one = scratch.path / "one";
  const fs::path many = scratch.path / "many";
  for (const fs::path& root : {one, many}) prepare(root, files);
  // The second round starts from what the first left: the entries written twice
  // differ again.
  for (int round = 0; round < 2; ++round) {
    const std::string expected = run_all(files, one, 0);
    const std::string got = run_all(files, many, 8);
    EXPECT_EQ(replaced(got, utf8(many), "<install>"), replaced(expected, utf8(one), "<install>")) << round;
    EXPECT_EQ(tree_of(many), tree_of(one)) << round;
    EXPECT_NE(expected.find("f91.txt\n"), std::string::npos) << "the second f91 rewrote the first";
  }
}

// Sizes where a file's decode moves from the pieces it holds to those it hands
// on (64 + 128 + 256 + 512 KiB), and where it first fills a piece again once it
// streams (3 MiB further): each file is whole, with workers and without.
TEST_F(ExtractAll, FilesEndingAtAPieceBoundaryAreWrittenWhole) {
  const std::size_t held = std::size_t(960) << 10;
  const std::size_t sizes[] = {held - 1, held, held + 1, held + (std::size_t(3) << 20),
                               held + (std::size_t(3) << 20) + 1};
  std::vector<Packed> files;
  for (const std::size_t size : sizes) files.push_back(packed(".\\f" + std::to_string(size), large_contents(size)));
  for (const unsigned workers : {0U, 8U}) {
    const fs::path root = scratch.path / std::to_string(workers);
    run_all(files, root, workers);
    for (const Packed& file : files) {
      EXPECT_TRUE(file_contents(root / file.path.substr(2)) == file.contents) << file.path << ", workers " << workers;
    }
  }
}

TEST_F(ExtractAll, TheQuickCheckReadsNoFileWhoseFactsAreTheRecordedOnes) {
  // Every file there holds other contents. Known facts: a third as they are (taken
  // as current, unread, so they stay wrong), a third with another size, a third
  // none; those two thirds are repaired. One by one and with workers alike.
  std::vector<Packed> files;
  for (int i = 0; i < 60; ++i) {
    files.push_back(
        packed(".\\d" + std::to_string(i % 4) + "\\f" + std::to_string(i) + ".txt", "contents " + std::to_string(i)));
  }
  const PayloadIndex reader = index_of(files);
  for (const unsigned workers : {0U, 4U}) {
    const fs::path root = scratch.path / ("quick-" + std::to_string(workers));
    extraction::QuickCheck quick;
    {
      platform::InsideDir inside(native(root));
      for (std::size_t i = 0; i < files.size(); ++i) {
        const platform::NativePath relative = paths::join(platform::NativePath(), files[i].path);
        fs::create_directories(root / ("d" + std::to_string(i % 4)));
        put_file(root / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i) + ".txt"), "other");
        std::optional<platform::FileFacts> facts = platform::file_facts(inside, relative);
        ASSERT_TRUE(facts) << files[i].path;
        if (i % 3 == 1) facts->size += 1;
        quick.known.push_back(i % 3 == 2 ? std::nullopt : facts);
      }
    }
    const std::string lines =
        captured_progress([&] { extraction::extract_all(reader, {}, native(root), workers, nullptr, true, &quick); });
    for (std::size_t i = 0; i < files.size(); ++i) {
      const fs::path file = root / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i) + ".txt");
      EXPECT_EQ(file_contents(file), i % 3 == 0 ? "other" : files[i].contents) << workers << " " << i;
      EXPECT_EQ(lines.find(skip_line(files[i].path)) != std::string::npos, i % 3 == 0) << workers << " " << i;
    }
    // Every file changed within the last second: no facts are kept.
    EXPECT_EQ(quick.found, std::vector<std::optional<platform::FileFacts>>(files.size())) << workers;
  }
}

TEST_F(ExtractAllDeathTest, AFailureStopsTheRunWhereOneByOneWouldStop) {
  enum class Fault { directory_in_the_way, bad_stream, other_contents, last_byte_wrong };
  struct Case {
    const char* name;
    Fault fault;
    const char* message;
    bool existing = false;  // the failing entry's file is there, with other contents
  };
  const char* const last_byte_wrong =
      "thread 'main' panicked at '.*f\\.txt: digest mismatch: stored .+, contents give .+', "
      "libs/launcher/src/extract\\.cpp:" KELVANTO_RE_DIGITS ":" KELVANTO_RE_DIGITS "\n";
  const Case cases[] = {
      {"unreadable", Fault::directory_in_the_way,
       "thread 'main' panicked at 'an operation expected to succeed returned an error: .+', "
       "libs/launcher/src/extract\\.cpp:" KELVANTO_RE_DIGITS ":" KELVANTO_RE_DIGITS "\n"},
      {"bad stream", Fault::bad_stream,
       "thread 'main' panicked at 'Invalid Data', libs/launcher/src/checked_payload\\.cpp:" KELVANTO_RE_DIGITS
       ":" KELVANTO_RE_DIGITS "\n"},
      {"other contents", Fault::other_contents,
       "thread 'main' panicked at '.*f\\.txt: digest mismatch: stored .+, contents give .+', "
       "libs/launcher/src/extract\\.cpp:" KELVANTO_RE_DIGITS ":" KELVANTO_RE_DIGITS "\n"},
      // A large file, decoded in several pieces and digested beside its decode,
      // whose last piece decodes to one wrong byte: missing, or there with other contents.
      {"last byte wrong", Fault::last_byte_wrong, last_byte_wrong},
      {"last byte wrong, file there", Fault::last_byte_wrong, last_byte_wrong, true},
  };
  constexpr std::size_t failing = 150;
  // The first entry is large: it must be written whole before the process ends.
  const std::string large = large_contents(std::size_t(6) << 20);
  const auto contents_of = [&](std::size_t i) { return i == 0 ? large : "file " + std::to_string(i); };
  for (const Case& c : cases) {
    std::vector<Packed> files;
    for (std::size_t i = 0; i < 300; ++i)
      files.push_back(packed(".\\g" + std::to_string(i) + "\\f.txt", contents_of(i)));
    if (c.fault == Fault::bad_stream) files[failing].stream = "\xFF\xFF\xFF\xFF";
    if (c.fault == Fault::other_contents) files[failing].stream = stored_stream("other");
    if (c.fault == Fault::last_byte_wrong) {
      std::string changed = large_contents((std::size_t(5) << 20) + 3);
      files[failing].md5 = md5_text(changed);
      changed.back() ^= 1;
      files[failing].stream = stored_stream(changed);
    }
    const fs::path root = scratch.path / c.name;
    fs::create_directories(root);
    if (c.existing) {
      fs::create_directories(root / ("g" + std::to_string(failing)));
      put_file(root / ("g" + std::to_string(failing)) / "f.txt", "old");
    }
    if (c.fault == Fault::directory_in_the_way)
      fs::create_directories(root / ("g" + std::to_string(failing)) / "f.txt");
    const PayloadIndex reader = index_of(files);
    EXPECT_DEATH(extraction::extract_all(reader, {}, native(root), 8), c.message) << c.name;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const fs::path folder = root / ("g" + std::to_string(i));
      if (i < failing) {
        EXPECT_EQ(file_contents(folder / "f.txt"), contents_of(i)) << c.name << ", entry " << i;
      } else if (i > failing) {
        EXPECT_FALSE(fs::exists(folder)) << c.name << ", entry " << i << " was touched after the failure";
      }
    }
    // The failing entry's own destination is as it was: still a folder, or never written.
    EXPECT_EQ(fs::is_directory(root / ("g" + std::to_string(failing)) / "f.txt"),
              c.fault == Fault::directory_in_the_way)
        << c.name;
    if (c.fault != Fault::directory_in_the_way) {
      EXPECT_EQ(file_contents(root / ("g" + std::to_string(failing)) / "f.txt"),
                c.existing ? std::optional<std::string>("old") : std::nullopt)
          << c.name;
    }
  }
}

}  // namespace
