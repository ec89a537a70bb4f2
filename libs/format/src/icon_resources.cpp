#include "icon_resources.hpp"

#include <string_view>

#include "little_endian.hpp"
#include "pe_image.hpp"

namespace {

constexpr std::uint32_t RT_ICON = 3;
constexpr std::uint32_t RT_GROUP_ICON = 14;
constexpr std::uint32_t LANGUAGE = 0x409;  // what the resource compiler gave the stub's icon
constexpr std::uint32_t SUBDIRECTORY = 0x80000000;
constexpr std::u16string_view GROUP_NAME = u"KELVANTO_ICON";
constexpr std::size_t DIRECTORY = 16, ENTRY = 8, DATA_ENTRY = 16;

std::uint32_t get(std::span<const std::uint8_t> b, std::size_t at, std::size_t width) {
  return static_cast<std::uint32_t>(read_le(b, at, width));
}
void put(std::vector<std::uint8_t>& b, std::size_t at, std::size_t width, std::uint32_t v) {
  write_le(b, at, width, v);
}

// A directory of `named` + `ids` entries at `at`; its entries follow it.
void put_directory(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t named, std::uint32_t ids) {
  put(b, at + 12, 2, named);
  put(b, at + 14, 2, ids);
}
void put_entry(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t name, std::uint32_t target) {
  put(b, at, 4, name);
  put(b, at + 4, 4, target);
}

// The group's data: the .ico header, then per image its fields and its id.
std::vector<std::uint8_t> group_data(const std::vector<IcoImage>& images) {
  std::vector<std::uint8_t> group(6, 0);
  put(group, 2, 2, 1);
  put(group, 4, 2, static_cast<std::uint32_t>(images.size()));
  for (std::size_t i = 0; i < images.size(); ++i) {
    group.insert(group.end(), images[i].fields.begin(), images[i].fields.end());
    for (int k = 0; k < 4; ++k) group.push_back(static_cast<std::uint8_t>(images[i].data.size() >> (8 * k)));
    group.push_back(static_cast<std::uint8_t>(i + 1));
    group.push_back(static_cast<std::uint8_t>((i + 1) >> 8));
  }
  return group;
}

}  // namespace

Failure parse_ico(std::span<const std::uint8_t> ico, std::vector<IcoImage>& images) {
  if (ico.size() < 6 || get(ico, 0, 2) != 0 || get(ico, 2, 2) != 1) return std::string("not an icon file");
  const std::size_t count = get(ico, 4, 2);
  if (count == 0) return std::string("the icon file holds no image");
  if (ico.size() < 6 + 16 * count) return std::string("the icon file's directory is cut short");
  images.clear();
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const std::uint64_t size = get(ico, entry + 8, 4);
    const std::uint64_t at = get(ico, entry + 12, 4);
    if (size == 0 || at > ico.size() || size > ico.size() - at) {
      return "image " + std::to_string(i + 1) + " of the icon file lies outside it";
    }
    images.push_back({ico.subspan(entry, 8), ico.subspan(at, size)});
  }
  return {};
}

std::vector<std::uint8_t> icon_resource_tree(const std::vector<IcoImage>& images, std::uint32_t rva) {
  const std::size_t n = images.size();
  // Directories: root, icons, group, one language level per resource; then the
  // data entries, the group's name, and the data.
  const std::size_t icons_dir = DIRECTORY + 2 * ENTRY;
  const std::size_t group_dir = icons_dir + DIRECTORY + n * ENTRY;
  const std::size_t languages = group_dir + DIRECTORY + ENTRY;
  const std::size_t data_entries = languages + (n + 1) * (DIRECTORY + ENTRY);
  const std::size_t name_at = data_entries + (n + 1) * DATA_ENTRY;
  std::vector<std::uint8_t> tree(name_at + 2 + 2 * GROUP_NAME.size(), 0);
  put_directory(tree, 0, 0, 2);
  put_entry(tree, DIRECTORY, RT_ICON, SUBDIRECTORY | icons_dir);
  put_entry(tree, DIRECTORY + ENTRY, RT_GROUP_ICON, SUBDIRECTORY | group_dir);
  put_directory(tree, icons_dir, 0, static_cast<std::uint32_t>(n));
  put_directory(tree, group_dir, 1, 0);
  put_entry(tree, group_dir + DIRECTORY, SUBDIRECTORY | name_at, SUBDIRECTORY | (languages + n * (DIRECTORY + ENTRY)));
  put(tree, name_at, 2, static_cast<std::uint32_t>(GROUP_NAME.size()));
  for (std::size_t i = 0; i < GROUP_NAME.size(); ++i) put(tree, name_at + 2 + 2 * i, 2, GROUP_NAME[i]);
  const std::vector<std::uint8_t> group = group_data(images);
  for (std::size_t i = 0; i <= n; ++i) {
    const std::size_t language = languages + i * (DIRECTORY + ENTRY);
    if (i < n)
      put_entry(tree, icons_dir + DIRECTORY + i * ENTRY, static_cast<std::uint32_t>(i + 1), SUBDIRECTORY | language);
    put_directory(tree, language, 0, 1);
    put_entry(tree, language + DIRECTORY, LANGUAGE, static_cast<std::uint32_t>(data_entries + i * DATA_ENTRY));
    const std::span<const std::uint8_t> data = i < n ? images[i].data : std::span<const std::uint8_t>(group);
    tree.resize((tree.size() + 7) / 8 * 8, 0);
    put(tree, data_entries + i * DATA_ENTRY, 4, rva + static_cast<std::uint32_t>(tree.size()));
    put(tree, data_entries + i * DATA_ENTRY + 4, 4, static_cast<std::uint32_t>(data.size()));
    tree.insert(tree.end(), data.begin(), data.end());
  }
  return tree;
}

Failure set_pe_icon(std::vector<std::uint8_t>& image, std::span<const std::uint8_t> ico) {
  std::vector<IcoImage> images;
  if (Failure error = parse_ico(ico, images)) return error;
  const std::optional<std::uint32_t> rva = next_section_rva(image);
  if (!rva) return std::string("not a 64-bit PE image");
  const std::vector<std::uint8_t> tree = icon_resource_tree(images, *rva);
  std::vector<std::uint8_t> extended = image;
  if (Failure error = append_pe_section(extended, ".kvicon", tree)) return error;
  set_resource_directory(extended, *rva, static_cast<std::uint32_t>(tree.size()));
  image = std::move(extended);
  return {};
}
