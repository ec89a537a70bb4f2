#include "install_record_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(InstallRecordFormat, RoundTripsNamesOfAnyBytes) {
  const std::vector<std::string> names = {".\\app.exe", ".\\plugins\\b.dll", std::string("a\0b\nc", 5), ""};
  const std::vector<std::uint8_t> record = install_record_format::encode(names);
  EXPECT_EQ(install_record_format::decode(record), names);
  EXPECT_EQ(install_record_format::decode(install_record_format::encode({})), std::vector<std::string>());
}

TEST(InstallRecordFormat, RefusesEveryCutAndEveryChangedByte) {
  const std::vector<std::string> names = {".\\app.exe", ".\\plugins\\b.dll"};
  const std::vector<std::uint8_t> record = install_record_format::encode(names);
  for (std::size_t size = 0; size < record.size(); ++size) {
    EXPECT_EQ(install_record_format::decode(std::span(record).first(size)), std::nullopt) << size;
  }
  for (std::size_t at = 0; at < record.size(); ++at) {
    std::vector<std::uint8_t> damaged = record;
    damaged[at] ^= 0x20;
    EXPECT_EQ(install_record_format::decode(damaged), std::nullopt) << at;
  }
  std::vector<std::uint8_t> longer = record;
  longer.push_back(0);
  EXPECT_EQ(install_record_format::decode(longer), std::nullopt);
}

}  // namespace
