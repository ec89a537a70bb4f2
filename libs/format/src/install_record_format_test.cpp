#include "install_record_format.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "little_endian.hpp"
#include "payload_writer.hpp"

namespace {

TEST(InstallRecordFormat, RoundTripsNamesOfAnyBytes) {
  const std::vector<std::string> names = {".\\app.exe", ".\\plugins\\b.dll", std::string("a\0b\nc", 5), ""};
  const std::vector<std::uint8_t> record = install_record_format::encode(names);
  EXPECT_EQ(install_record_format::decode(record), names);
  EXPECT_EQ(install_record_format::decode(install_record_format::encode({})), std::vector<std::string>());
}

using install_record_format::FileFacts;

using install_record_format::ByteRange;

const std::vector<std::optional<FileFacts>> SOME_FACTS = {
    FileFacts{12, -1, 1'700'000'000'123'456'789, 0xfd01, 0x1234'5678'9abc'def0, 7}, std::nullopt};
const std::vector<ByteRange> SOME_READS = {{0, 22}, {0x1'0000'0001, 4096}, {1ULL << 62, 0}};

// A record of the form before the index's reads were kept, as its launchers wrote it:
// FACTS_MAGIC, the payload, one name with its facts; then the FNV-1a sum.
std::vector<std::uint8_t> facts_only_record(std::uint64_t payload, const std::string& name, const FileFacts& f) {
  std::vector<std::uint8_t> out(8 + 8 + 4 + 4 + name.size() + 1 + 48 + 8);
  std::memcpy(out.data(), "kvfiles2", 8);
  write_le(out, 8, 8, payload);
  write_le(out, 16, 4, 1);
  write_le(out, 20, 4, name.size());
  std::memcpy(out.data() + 24, name.data(), name.size());
  std::size_t at = 24 + name.size();
  out[at++] = 1;
  for (const std::uint64_t field : {f.size, static_cast<std::uint64_t>(f.modified),
                                    static_cast<std::uint64_t>(f.changed), f.device, f.id, f.id_high}) {
    write_le(out, at, 8, field);
    at += 8;
  }
  std::uint64_t sum = 0xcbf29ce484222325;
  for (std::size_t i = 0; i < at; ++i) sum = (sum ^ out[i]) * 0x100000001b3;
  write_le(out, at, 8, sum);
  return out;
}

TEST(InstallRecordFormat, RefusesEveryCutAndEveryChangedByteOfEachForm) {
  const std::vector<std::string> names = {".\\app.exe", ".\\plugins\\b.dll"};
  for (const std::vector<std::uint8_t>& record :
       {install_record_format::encode(names), install_record_format::encode(42, names, SOME_FACTS, SOME_READS),
        facts_only_record(42, names[0], *SOME_FACTS[0])}) {
    for (std::size_t size = 0; size < record.size(); ++size) {
      EXPECT_EQ(install_record_format::decode(std::span(record).first(size)), std::nullopt) << size;
    }
    for (std::size_t at = 0; at < record.size(); ++at) {
      std::vector<std::uint8_t> damaged = record;
      damaged[at] ^= 0x20;
      EXPECT_EQ(install_record_format::decode_record(damaged), std::nullopt) << at;
    }
    std::vector<std::uint8_t> longer = record;
    longer.push_back(0);
    EXPECT_EQ(install_record_format::decode(longer), std::nullopt);
  }
}

TEST(InstallRecordFormat, KeepsFactsBesideNamesForItsPayloadAndReadsTheOlderForms) {
  const std::vector<std::string> names = {".\\app.exe", ".\\plugins\\b.dll", ".\\stale.dll"};
  // Fewer facts than names: the last name has none.
  const std::optional<install_record_format::Record> with = install_record_format::decode_record(
      install_record_format::encode(0xfeedULL << 40, names, SOME_FACTS, SOME_READS));
  ASSERT_TRUE(with);
  EXPECT_EQ(with->names, names);
  EXPECT_EQ(with->payload, 0xfeedULL << 40);
  EXPECT_EQ(with->facts, (std::vector<std::optional<FileFacts>>{SOME_FACTS[0], std::nullopt, std::nullopt}));
  EXPECT_EQ(with->index_reads, SOME_READS);
  const std::optional<install_record_format::Record> no_reads =
      install_record_format::decode_record(install_record_format::encode(7, names, {}, {}));
  ASSERT_TRUE(no_reads);
  EXPECT_EQ(no_reads->facts.size(), names.size());
  EXPECT_TRUE(no_reads->index_reads.empty());
  // The older forms: names and facts, names alone.
  const std::optional<install_record_format::Record> facts_only =
      install_record_format::decode_record(facts_only_record(0xfeedULL << 40, names[1], *SOME_FACTS[0]));
  ASSERT_TRUE(facts_only);
  EXPECT_EQ(facts_only->names, std::vector<std::string>{names[1]});
  EXPECT_EQ(facts_only->payload, 0xfeedULL << 40);
  EXPECT_EQ(facts_only->facts, std::vector<std::optional<FileFacts>>{SOME_FACTS[0]});
  EXPECT_TRUE(facts_only->index_reads.empty());
  const std::optional<install_record_format::Record> old =
      install_record_format::decode_record(install_record_format::encode(names));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->names, names);
  EXPECT_EQ(old->payload, std::nullopt);
  EXPECT_TRUE(old->facts.empty());
}

// What the index walk reads is what lies between the streams, so the reads and
// the streams together cover the payload once, in order.
TEST(InstallRecordFormat, IndexReadsAreThePayloadOutsideItsStreams) {
  const std::string md5(32, 'a');
  const std::vector<std::uint8_t> stream_a(5000, 1), stream_b(3, 2);
  for (const std::vector<std::string_view>& paths :
       std::vector<std::vector<std::string_view>>{{}, {".\\a"}, {".\\a", ".\\sub\\b.dll"}}) {
    std::vector<std::uint8_t> payload;
    append_payload_header(payload);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      ASSERT_TRUE(append_payload_entry(payload, paths[i], i == 0 ? stream_a : stream_b, md5));
    }
    append_payload_trailer(payload, ".\\app.exe");
    PayloadIndex reader;
    ASSERT_EQ(index_payload(payload, reader), std::nullopt);
    const std::vector<ByteRange> reads = install_record_format::index_reads(reader, payload);
    ASSERT_EQ(reads.size(), paths.size() + 1);
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < reads.size(); ++i) {
      EXPECT_EQ(reads[i].offset, at) << i;
      at = reads[i].offset + reads[i].size;
      if (i < reader.files.size()) {
        EXPECT_EQ(payload.data() + at, reader.files[i].data.data()) << i;
        at += reader.files[i].data.size();
      }
    }
    EXPECT_EQ(at, payload.size());
    // The magic and the first header (path and lengths); the last digest, the magic and the executable path.
    if (paths.empty()) continue;
    EXPECT_EQ(reads.front().size, 8 + 4 + paths[0].size() + 4);
    EXPECT_EQ(reads.back().size, 32 + 8 + 9);
  }
}

// The digests are viewed, as a payload's are: they outlive the index.
PayloadIndex index_of(const std::vector<std::pair<std::string, std::string_view>>& entries) {
  PayloadIndex reader;
  for (const auto& [path, md5] : entries) {
    reader.files.push_back({path, {}, {reinterpret_cast<const std::uint8_t*>(md5.data()), md5.size()}});
  }
  return reader;
}

TEST(InstallRecordFormat, TellsAPayloadsOwnRecordAndItsIdentityFromOthers) {
  const std::string d1(32, '1'), d2(32, '2');
  const PayloadIndex payload = index_of({{".\\a", d1}, {".\\b", d2}});
  const std::vector<std::uint8_t> own = install_record_format::encode(std::vector<std::string>{".\\a", ".\\b"});
  EXPECT_TRUE(install_record_format::names_exactly(own, payload));
  const std::vector<std::vector<std::string>> others = {
      {".\\a"}, {".\\b", ".\\a"}, {".\\a", ".\\b", ".\\c"}, {".\\a", ".\\B"}, {}};
  for (const std::vector<std::string>& names : others) {
    EXPECT_FALSE(install_record_format::names_exactly(install_record_format::encode(names), payload)) << names.size();
  }
  const std::vector<std::string> same = {".\\a", ".\\b"};
  EXPECT_FALSE(install_record_format::names_exactly(install_record_format::encode(1, same, {}, {}), payload));
  std::vector<std::uint8_t> damaged_sum = own;
  damaged_sum.back() ^= 1;
  EXPECT_FALSE(install_record_format::names_exactly(damaged_sum, payload));
  // Another digest, another order, a path moved between fields: another payload.
  const std::uint64_t identity = install_record_format::payload_identity(payload);
  for (const PayloadIndex& other : {index_of({{".\\a", d1}, {".\\b", d1}}), index_of({{".\\b", d2}, {".\\a", d1}}),
                                    index_of({{".\\a" + d1, ""}, {".\\b", d2}})}) {
    EXPECT_NE(install_record_format::payload_identity(other), identity);
  }
  EXPECT_EQ(install_record_format::payload_identity(index_of({{".\\a", d1}, {".\\b", d2}})), identity);
}

}  // namespace
