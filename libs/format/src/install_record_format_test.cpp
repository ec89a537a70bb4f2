#include "install_record_format.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

TEST(InstallRecordFormat, RoundTripsNamesOfAnyBytes) {
  const std::vector<std::string> names = {".\\app.exe", ".\\plugins\\b.dll", std::string("a\0b\nc", 5), ""};
  const std::vector<std::uint8_t> record = install_record_format::encode(names);
  EXPECT_EQ(install_record_format::decode(record), names);
  EXPECT_EQ(install_record_format::decode(install_record_format::encode({})), std::vector<std::string>());
}

using install_record_format::FileFacts;

const std::vector<std::optional<FileFacts>> SOME_FACTS = {
    FileFacts{12, -1, 1'700'000'000'123'456'789, 0xfd01, 0x1234'5678'9abc'def0, 7}, std::nullopt};

TEST(InstallRecordFormat, RefusesEveryCutAndEveryChangedByteOfEitherForm) {
  const std::vector<std::string> names = {".\\app.exe", ".\\plugins\\b.dll"};
  for (const std::vector<std::uint8_t>& record :
       {install_record_format::encode(names), install_record_format::encode(42, names, SOME_FACTS)}) {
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

TEST(InstallRecordFormat, KeepsFactsBesideNamesForItsPayloadAndReadsTheOldFormAsNames) {
  const std::vector<std::string> names = {".\\app.exe", ".\\plugins\\b.dll", ".\\stale.dll"};
  // Fewer facts than names: the last name has none.
  const std::optional<install_record_format::Record> with =
      install_record_format::decode_record(install_record_format::encode(0xfeedULL << 40, names, SOME_FACTS));
  ASSERT_TRUE(with);
  EXPECT_EQ(with->names, names);
  EXPECT_EQ(with->payload, 0xfeedULL << 40);
  EXPECT_EQ(with->facts, (std::vector<std::optional<FileFacts>>{SOME_FACTS[0], std::nullopt, std::nullopt}));
  const std::optional<install_record_format::Record> old =
      install_record_format::decode_record(install_record_format::encode(names));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->names, names);
  EXPECT_EQ(old->payload, std::nullopt);
  EXPECT_TRUE(old->facts.empty());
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
  EXPECT_FALSE(install_record_format::names_exactly(install_record_format::encode(1, same, {}), payload));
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
