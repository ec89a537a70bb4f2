#include "pack/pack_payload.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "pack_test_support.hpp"
#include "payload_index.hpp"
#include "stream_decode.hpp"

namespace fs = std::filesystem;

namespace {

std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// More files than the pool may run ahead of the writer, of uneven sizes, so
// workers finish out of order.
TreeWalk many_files(const fs::path& app) {
  for (int i = 0; i < 40; ++i) {
    const std::size_t size = static_cast<std::size_t>((i * 7919) % 13) * 9000;
    const std::string dir = std::to_string(i % 3);
    const std::string file = std::to_string(i);
    write_file(app / ("d" + dir) / ("f" + file), sample_bytes(size, i));
  }
  return walk_tree(app);
}

TEST(WritePayload, WritesEntriesInWalkOrderWhateverTheJobs) {
  const PackScratchDir scratch;
  const TreeWalk walk = many_files(scratch.path / "app");
  ASSERT_EQ(walk.errors, std::vector<std::string>{});
  std::string first;
  for (const unsigned jobs : {1u, 3u, 16u}) {
    SCOPED_TRACE(jobs);
    const fs::path out = scratch.path / ("out" + std::to_string(jobs));
    PackSummary summary;
    ASSERT_EQ(write_payload(walk.files, ".\\d0\\f0", out, {{2, 16}, jobs, Progress::quiet}, summary), std::nullopt);
    const std::string payload = read_file(out);
    if (first.empty()) first = payload;
    EXPECT_EQ(payload, first);
    EXPECT_EQ(summary.files, walk.files.size());
    EXPECT_EQ(summary.bytes_out, payload.size());

    PayloadIndex reader;
    ASSERT_FALSE(index_payload(as_bytes(payload), reader));
    ASSERT_EQ(reader.files.size(), walk.files.size());
    EXPECT_EQ(reader.exe, ".\\d0\\f0");
    std::uint64_t bytes_in = 0;
    for (std::size_t i = 0; i < walk.files.size(); ++i) {
      EXPECT_EQ(reader.files[i].path, walk.files[i].stored_path);
      Bytes contents;
      ASSERT_TRUE(decode_stream(reader.files[i].data, contents).ok());
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(contents.data()), contents.size()),
                read_file(walk.files[i].source));
      bytes_in += contents.size();
    }
    EXPECT_EQ(summary.bytes_in, bytes_in);
  }
}

TEST(WritePayload, FailureLeavesTheOldOutputAndNoTemporaryFile) {
  const PackScratchDir scratch;
  const TreeWalk walk = many_files(scratch.path / "app");
  fs::remove(walk.files[17].source);  // gone between walking and packing
  const fs::path out = scratch.path / "out";
  write_file(out, "old payload");
  PackSummary summary;
  const std::string error =
      write_payload(walk.files, ".\\d0\\f0", out, {{2, 16}, 4, Progress::quiet}, summary).value_or("");
  EXPECT_EQ(error.rfind(walk.files[17].shown_path + ": cannot open: ", 0), 0u) << error;
  EXPECT_EQ(read_file(out), "old payload");
  EXPECT_FALSE(fs::exists(temp_path_for(out)));
}

TEST(WritePayload, NamesAnOutputItCannotCreate) {
  const PackScratchDir scratch;
  const TreeWalk walk = many_files(scratch.path / "app");
  const fs::path out = scratch.path / "no-such-dir" / "out";
  PackSummary summary;
  const std::string error =
      write_payload(walk.files, ".\\d0\\f0", out, {{2, 16}, 2, Progress::quiet}, summary).value_or("");
  EXPECT_EQ(error.rfind(out.string() + ": cannot be written: ", 0), 0u) << error;
  EXPECT_FALSE(fs::exists(out.parent_path()));
}

}  // namespace
