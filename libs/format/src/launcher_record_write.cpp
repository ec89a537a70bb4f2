// Writing a launcher record: apart from the reading, so the launcher does not
// carry what only the packer calls.
#include "launcher_image.hpp"

namespace {

void put_text(std::vector<std::uint8_t>& record, std::string_view magic, std::string_view text) {
  record.insert(record.end(), magic.begin(), magic.end());
  const auto length = static_cast<std::uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) record.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  record.insert(record.end(), text.begin(), text.end());
}

}  // namespace

std::vector<std::uint8_t> encode_launcher_record(std::string_view install_name, std::span<const std::uint8_t> payload,
                                                 std::optional<std::string_view> window_title,
                                                 std::uint32_t record_flags) {
  std::vector<std::uint8_t> record;
  put_text(record, RECORD_MAGIC, install_name);
  if (window_title) put_text(record, WINDOW_MAGIC, *window_title);
  if (record_flags != 0) {
    record.insert(record.end(), INSTALL_RECORD_MAGIC.begin(), INSTALL_RECORD_MAGIC.end());
    for (int i = 0; i < 4; ++i) record.push_back(static_cast<std::uint8_t>(record_flags >> (8 * i)));
  }
  record.insert(record.end(), payload.begin(), payload.end());
  return record;
}
