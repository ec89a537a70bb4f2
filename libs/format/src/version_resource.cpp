#include "version_resource.hpp"

#include <charconv>
#include <map>
#include <optional>

#include "little_endian.hpp"
#include "pe_image.hpp"
#include "text.hpp"

namespace {

constexpr std::uint32_t RT_VERSION = 16;
constexpr std::uint32_t VERSION_ID = 1;
constexpr std::uint32_t LANGUAGE = 0x409;   // US English, as the icon's
constexpr std::uint32_t CODE_PAGE = 0x4B0;  // Unicode
constexpr std::u16string_view STRING_TABLE = u"040904B0";
constexpr std::uint32_t SUBDIRECTORY = 0x80000000;
constexpr std::size_t DIRECTORY = 16, ENTRY = 8, DATA_ENTRY = 16;
// Windows' tree has three levels: type, name, language.
constexpr int LEVELS = 3;

constexpr std::uint32_t FIXED_SIGNATURE = 0xFEEF04BD;
constexpr std::uint32_t FIXED_STRUCTURE_VERSION = 0x10000;
constexpr std::uint32_t FLAGS_MASK = 0x3F;  // VS_FFI_FILEFLAGSMASK
constexpr std::uint32_t OS_NT_WINDOWS32 = 0x40004;
constexpr std::uint32_t FILE_TYPE_APP = 1;
constexpr std::size_t FIXED_SIZE = 52;

std::uint32_t get(std::span<const std::uint8_t> b, std::size_t at, std::size_t width) {
  return static_cast<std::uint32_t>(read_le(b, at, width));
}
void put(std::vector<std::uint8_t>& b, std::size_t at, std::size_t width, std::uint32_t v) {
  write_le(b, at, width, v);
}
void append(std::vector<std::uint8_t>& b, std::size_t width, std::uint32_t v) {
  b.resize(b.size() + width);
  write_le(b, b.size() - width, width, v);
}
void append_units(std::vector<std::uint8_t>& b, std::u16string_view units) {
  for (const char16_t unit : units) append(b, 2, unit);
}
void align4(std::vector<std::uint8_t>& b) { b.resize((b.size() + 3) / 4 * 4, 0); }

// ---- The block ----

// One node of the block: its length, its value's length (in `value_units`, words
// for text, else bytes), its type (1 text, 0 binary), its key, its value and its
// children, each at a 32-bit boundary of the block.
std::vector<std::uint8_t> block_node(std::u16string_view key, std::span<const std::uint8_t> value,
                                     std::uint32_t value_length, bool is_text,
                                     const std::vector<std::vector<std::uint8_t>>& children) {
  std::vector<std::uint8_t> node(6, 0);
  append_units(node, key);
  append(node, 2, 0);
  align4(node);
  node.insert(node.end(), value.begin(), value.end());
  for (const std::vector<std::uint8_t>& child : children) {
    align4(node);
    node.insert(node.end(), child.begin(), child.end());
  }
  put(node, 0, 2, static_cast<std::uint32_t>(node.size()));
  put(node, 2, 2, value_length);
  put(node, 4, 2, is_text ? 1 : 0);
  return node;
}

std::vector<std::uint8_t> string_node(std::u16string_view key, std::string_view utf8) {
  std::vector<std::uint8_t> value;
  const std::u16string units = text::utf8_to_utf16(utf8);
  append_units(value, units);
  append(value, 2, 0);
  return block_node(key, value, static_cast<std::uint32_t>(units.size() + 1), true, {});
}

std::vector<std::uint8_t> fixed_part(const VersionInfo& info) {
  const std::uint32_t high = std::uint32_t(info.numbers[0]) << 16 | info.numbers[1];
  const std::uint32_t low = std::uint32_t(info.numbers[2]) << 16 | info.numbers[3];
  std::vector<std::uint8_t> fixed;
  for (const std::uint32_t field :
       {FIXED_SIGNATURE, FIXED_STRUCTURE_VERSION, high, low, high, low, FLAGS_MASK, std::uint32_t(0), OS_NT_WINDOWS32,
        FILE_TYPE_APP, std::uint32_t(0), std::uint32_t(0), std::uint32_t(0)}) {
    append(fixed, 4, field);
  }
  return fixed;
}

// ---- The resource tree ----

// A resource directory's entry as read from an image: a subdirectory, or the
// place of its data (left where it lies), or the block to be placed with the tree.
struct ResourceNode {
  bool named = false;
  std::uint32_t id = 0;
  std::u16string name;
  bool leaf = false;
  std::uint32_t rva = 0, size = 0, code_page = 0;
  const std::vector<std::uint8_t>* placed = nullptr;  // data that goes into the new section
  std::vector<ResourceNode> children;
};

Failure read_directory(std::span<const std::uint8_t> tree, std::size_t at, int level, ResourceNode& directory) {
  if (level >= LEVELS || at > tree.size() || tree.size() - at < DIRECTORY) return "the stub's resources are damaged";
  const std::size_t count = get(tree, at + 12, 2) + get(tree, at + 14, 2);
  if ((tree.size() - at - DIRECTORY) / ENTRY < count) return "the stub's resources are damaged";
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = at + DIRECTORY + i * ENTRY;
    const std::uint32_t name = get(tree, entry, 4);
    const std::uint32_t target = get(tree, entry + 4, 4);
    ResourceNode node;
    node.named = (name & SUBDIRECTORY) != 0;
    if (node.named) {
      const std::size_t name_at = name & ~SUBDIRECTORY;
      if (name_at > tree.size() - 2) return "the stub's resources are damaged";
      const std::size_t length = get(tree, name_at, 2);
      if ((tree.size() - name_at - 2) / 2 < length) return "the stub's resources are damaged";
      for (std::size_t k = 0; k < length; ++k)
        node.name.push_back(static_cast<char16_t>(get(tree, name_at + 2 + 2 * k, 2)));
    } else {
      node.id = name;
    }
    if ((target & SUBDIRECTORY) != 0) {
      if (Failure error = read_directory(tree, target & ~SUBDIRECTORY, level + 1, node)) return error;
    } else {
      if (target > tree.size() || tree.size() - target < DATA_ENTRY) return "the stub's resources are damaged";
      node.leaf = true;
      node.rva = get(tree, target, 4);
      node.size = get(tree, target + 4, 4);
      node.code_page = get(tree, target + 8, 4);
    }
    directory.children.push_back(std::move(node));
  }
  return {};
}

// Where each part of the tree goes in the new section: directories first, in
// the order they are met (breadth first), then the names, the data entries and
// the placed data.
struct TreeLayout {
  std::vector<const ResourceNode*> directories;
  std::map<const ResourceNode*, std::size_t> at;  // a directory's table, or a leaf's data entry
  std::map<const ResourceNode*, std::size_t> name_at;
  std::map<const ResourceNode*, std::size_t> data_at;  // placed data
  std::size_t size = 0;
};

TreeLayout lay_out(const ResourceNode& root) {
  TreeLayout layout;
  std::vector<const ResourceNode*> leaves;
  layout.directories.push_back(&root);
  for (std::size_t i = 0; i < layout.directories.size(); ++i) {
    const ResourceNode* directory = layout.directories[i];
    layout.at[directory] = layout.size;
    layout.size += DIRECTORY + ENTRY * directory->children.size();
    for (const ResourceNode& child : directory->children) (child.leaf ? leaves : layout.directories).push_back(&child);
  }
  for (const ResourceNode* directory : layout.directories) {
    for (const ResourceNode& child : directory->children) {
      if (!child.named) continue;
      layout.name_at[&child] = layout.size;
      layout.size += 2 + 2 * child.name.size();
    }
  }
  layout.size = (layout.size + 3) / 4 * 4;
  for (const ResourceNode* leaf : leaves) {
    layout.at[leaf] = layout.size;
    layout.size += DATA_ENTRY;
  }
  for (const ResourceNode* leaf : leaves) {
    if (leaf->placed == nullptr) continue;
    layout.size = (layout.size + 7) / 8 * 8;
    layout.data_at[leaf] = layout.size;
    layout.size += leaf->placed->size();
  }
  return layout;
}

std::vector<std::uint8_t> write_tree(const ResourceNode& root, std::uint32_t rva) {
  const TreeLayout layout = lay_out(root);
  std::vector<std::uint8_t> tree(layout.size, 0);
  for (const ResourceNode* directory : layout.directories) {
    const std::size_t at = layout.at.at(directory);
    std::uint32_t named = 0;
    for (const ResourceNode& child : directory->children) named += child.named ? 1 : 0;
    put(tree, at + 12, 2, named);
    put(tree, at + 14, 2, static_cast<std::uint32_t>(directory->children.size()) - named);
    for (std::size_t i = 0; i < directory->children.size(); ++i) {
      const ResourceNode& child = directory->children[i];
      const std::size_t entry = at + DIRECTORY + i * ENTRY;
      if (child.named) {
        const std::size_t name_at = layout.name_at.at(&child);
        put(tree, entry, 4, SUBDIRECTORY | static_cast<std::uint32_t>(name_at));
        put(tree, name_at, 2, static_cast<std::uint32_t>(child.name.size()));
        for (std::size_t k = 0; k < child.name.size(); ++k) put(tree, name_at + 2 + 2 * k, 2, child.name[k]);
      } else {
        put(tree, entry, 4, child.id);
      }
      const auto target = static_cast<std::uint32_t>(layout.at.at(&child));
      put(tree, entry + 4, 4, child.leaf ? target : SUBDIRECTORY | target);
      if (!child.leaf) continue;
      const bool placed = child.placed != nullptr;
      const std::size_t data_at = placed ? layout.data_at.at(&child) : 0;
      put(tree, target, 4, placed ? rva + static_cast<std::uint32_t>(data_at) : child.rva);
      put(tree, target + 4, 4, placed ? static_cast<std::uint32_t>(child.placed->size()) : child.size);
      put(tree, target + 8, 4, child.code_page);
      if (placed)
        std::copy(child.placed->begin(), child.placed->end(), tree.begin() + static_cast<std::ptrdiff_t>(data_at));
    }
  }
  return tree;
}

// The image's resource tree, read; an empty root when it has none.
Failure read_tree(std::span<const std::uint8_t> image, ResourceNode& root) {
  const std::optional<DirectoryPlace> place = resource_directory(image);
  if (!place) return std::string("not a 64-bit PE image");
  if (place->rva == 0) return {};
  const std::optional<std::span<const std::uint8_t>> tree = bytes_at_rva(image, place->rva);
  if (!tree) return std::string("the stub's resources are damaged");
  return read_directory(*tree, 0, 0, root);
}

// ---- Reading a block back ----

struct BlockNode {
  std::u16string key;
  std::span<const std::uint8_t> value;
  bool is_text = false;
  std::vector<BlockNode> children;
};

bool read_block_node(std::span<const std::uint8_t> block, std::size_t at, int depth, BlockNode& node) {
  if (depth > 4 || at > block.size() || block.size() - at < 6) return false;
  const std::size_t length = get(block, at, 2);
  const std::size_t value_length = get(block, at + 2, 2);
  node.is_text = get(block, at + 4, 2) == 1;
  if (length < 6 || length > block.size() - at) return false;
  const std::size_t end = at + length;
  std::size_t p = at + 6;
  while (true) {
    if (p + 2 > end) return false;
    const auto unit = static_cast<char16_t>(get(block, p, 2));
    p += 2;
    if (unit == 0) break;
    node.key.push_back(unit);
  }
  p = (p - at + 3) / 4 * 4 + at;
  const std::size_t value_bytes = node.is_text ? 2 * value_length : value_length;
  if (p > end || end - p < value_bytes) return false;
  node.value = block.subspan(p, value_bytes);
  p += value_bytes;
  while (true) {
    p = (p - at + 3) / 4 * 4 + at;
    if (p >= end) return true;
    BlockNode child;
    if (!read_block_node(block, p, depth + 1, child)) return false;
    p += get(block, p, 2);
    node.children.push_back(std::move(child));
  }
}

std::string value_text(const BlockNode& node) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < node.value.size(); i += 2)
    units.push_back(static_cast<char16_t>(get(node.value, i, 2)));
  while (!units.empty() && units.back() == 0) units.pop_back();
  return text::printable(text::display_utf16(units));
}

// The block's bytes in `file`, found as Windows finds them: type 16, then the
// first name and the first language under it.
std::optional<std::span<const std::uint8_t>> find_block(std::span<const std::uint8_t> file) {
  ResourceNode root;
  if (read_tree(file, root)) return std::nullopt;
  const ResourceNode* node = &root;
  for (int level = 0; level < LEVELS; ++level) {
    const ResourceNode* next = nullptr;
    for (const ResourceNode& child : node->children) {
      if (level > 0 || (!child.named && child.id == RT_VERSION)) {
        next = &child;
        break;
      }
    }
    if (next == nullptr || next->leaf != (level == LEVELS - 1)) return std::nullopt;
    node = next;
  }
  const std::optional<std::span<const std::uint8_t>> data = bytes_at_rva(file, node->rva);
  if (!data || data->size() < node->size) return std::nullopt;
  return data->first(node->size);
}

}  // namespace

Failure parse_file_version(std::string_view text, VersionInfo& info) {
  const std::string problem =
      "wants 2 to 4 numbers from 0 to 65535 joined by dots (X.Y[.Z[.W]]), not '" + std::string(text) + "'";
  info.numbers = {};
  info.version.clear();
  std::size_t parts = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t dot = std::min(text.find('.', at), text.size());
    const std::string_view part = text.substr(at, dot - at);
    unsigned value = 0;
    const auto [stop, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || ec != std::errc() || stop != part.data() + part.size() || value > 65535 || parts == 4) {
      return problem;
    }
    info.numbers[parts++] = static_cast<std::uint16_t>(value);
    info.version += (info.version.empty() ? "" : ".") + std::to_string(value);
    if (dot == text.size()) break;
    at = dot + 1;
  }
  if (parts < 2) return problem;
  return {};
}

Failure version_text_problem(std::string_view text) {
  static_assert(MAX_VERSION_TEXT == 256, "the message below names the limit");
  if (!text::is_valid_utf8(text)) return std::string("is not UTF-8");
  const std::u16string units = text::utf8_to_utf16(text);
  for (const char16_t unit : units) {
    if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) return std::string("holds a control character");
  }
  if (units.size() > MAX_VERSION_TEXT) return std::string("is longer than 256 characters");
  return {};
}

std::vector<std::uint8_t> version_info_block(const VersionInfo& info) {
  const std::vector<std::vector<std::uint8_t>> strings = {
      string_node(u"FileVersion", info.version),
      string_node(u"ProductVersion", info.version),
      string_node(u"ProductName", info.product),
      string_node(u"FileDescription", info.description),
      string_node(u"CompanyName", info.company),
      string_node(u"LegalCopyright", info.copyright),
      string_node(u"OriginalFilename", info.original_filename),
      string_node(u"InternalName", info.internal_name),
  };
  const std::vector<std::uint8_t> table = block_node(STRING_TABLE, {}, 0, true, strings);
  std::vector<std::uint8_t> translation;
  append(translation, 2, LANGUAGE);
  append(translation, 2, CODE_PAGE);
  const std::vector<std::uint8_t> var = block_node(u"Translation", translation, 4, false, {});
  const std::vector<std::uint8_t> fixed = fixed_part(info);
  return block_node(
      u"VS_VERSION_INFO", fixed, FIXED_SIZE, false,
      {block_node(u"StringFileInfo", {}, 0, true, {table}), block_node(u"VarFileInfo", {}, 0, true, {var})});
}

Failure set_pe_version(std::vector<std::uint8_t>& image, const VersionInfo& info) {
  ResourceNode root;
  if (Failure error = read_tree(image, root)) return error;
  const std::optional<std::uint32_t> rva = next_section_rva(image);
  if (!rva) return std::string("not a 64-bit PE image");
  const std::vector<std::uint8_t> block = version_info_block(info);
  ResourceNode language{.id = LANGUAGE, .leaf = true, .placed = &block};
  ResourceNode name{.id = VERSION_ID, .children = {language}};
  ResourceNode type{.id = RT_VERSION, .children = {name}};
  // Named entries come first, then ids in ascending order; a version the stub had is replaced.
  auto place = root.children.begin();
  while (place != root.children.end() && (place->named || place->id < RT_VERSION)) ++place;
  if (place != root.children.end() && !place->named && place->id == RT_VERSION) place = root.children.erase(place);
  root.children.insert(place, type);
  const std::vector<std::uint8_t> tree = write_tree(root, *rva);
  std::vector<std::uint8_t> extended = image;
  if (Failure error = append_pe_section(extended, ".kvver", tree)) return error;
  set_resource_directory(extended, *rva, static_cast<std::uint32_t>(tree.size()));
  image = std::move(extended);
  return {};
}

std::string version_rows(std::span<const std::uint8_t> file) {
  const std::optional<std::span<const std::uint8_t>> block = find_block(file);
  BlockNode root;
  if (!block || !read_block_node(*block, 0, 0, root) || root.value.size() < FIXED_SIZE ||
      get(root.value, 0, 4) != FIXED_SIGNATURE) {
    return {};
  }
  const std::uint32_t high = get(root.value, 8, 4), low = get(root.value, 12, 4);
  std::string rows = "version\t" + std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." +
                     std::to_string(low >> 16) + "." + std::to_string(low & 0xFFFF) + "\n";
  for (const BlockNode& part : root.children) {
    if (part.key != u"StringFileInfo") continue;
    for (const BlockNode& table : part.children) {
      for (const BlockNode& string : table.children) {
        rows += "version " + text::printable(text::display_utf16(string.key)) + "\t" + value_text(string) + "\n";
      }
    }
  }
  return rows;
}
