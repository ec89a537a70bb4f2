// Writing a launcher record: apart from the reading, so the launcher does not
// carry what only the packer calls.
#include "launcher_image.hpp"

std::vector<std::uint8_t> encode_launcher_record(std::string_view install_name,
                                                 std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> record(RECORD_MAGIC.begin(), RECORD_MAGIC.end());
  const auto length = static_cast<std::uint32_t>(install_name.size());
  for (int i = 0; i < 4; ++i) record.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  record.insert(record.end(), install_name.begin(), install_name.end());
  record.insert(record.end(), payload.begin(), payload.end());
  return record;
}
