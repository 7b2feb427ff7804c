/*
 * Finds one string of the version resource in a PE image that the caller holds in memory. The
 * headers give the section table and the address of the resource directory, whose three levels
 * (type, name, language) lead to the bytes of the version resource. Those bytes are a tree of
 * blocks that carry their own lengths, searched level by level by key. Offsets are kept in 64 bits
 * and reads go through ReadU16 and ReadU32, so a false step at any level ends in an empty result.
 * No state is kept between calls, and the views made on the way point into the caller's buffer.
 */
#include "analysis/pe_version.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/backup_records.h"

namespace tessivar {

namespace {

constexpr uint32_t kResourceTypeVersion = 16;
constexpr uint32_t kSubdirectoryBit = 0x80000000u;

// Testing `at` first and then subtracting cannot wrap, whereas `at + 2` could for an offset near
// the top of the 64-bit range.
bool ReadU16(std::string_view d, uint64_t at, uint16_t& v) {
  if (at > d.size() || d.size() - at < 2) return false;
  v = static_cast<uint16_t>(static_cast<unsigned char>(d[at]) | static_cast<unsigned char>(d[at + 1]) << 8);
  return true;
}

bool ReadU32(std::string_view d, uint64_t at, uint32_t& v) {
  uint16_t lo = 0, hi = 0;
  if (!ReadU16(d, at, lo) || !ReadU16(d, at + 2, hi)) return false;
  v = static_cast<uint32_t>(lo) | static_cast<uint32_t>(hi) << 16;
  return true;
}

struct Section {
  uint32_t virtual_address, virtual_size, raw_offset, raw_size;
};

struct Image {
  std::string_view bytes;
  std::vector<Section> sections;

  // The file offset of `size` bytes at `rva`, all of them inside one section's raw data.
  std::optional<uint64_t> Map(uint32_t rva, uint64_t size) const {
    // With a section at virtual address 0x3000, raw offset 0x1200 and raw size 0x400, 16 bytes at
    // rva 0x3010 lie 0x10 inside and map to file offset 0x1210.
    for (const auto& s : sections) {
      uint64_t span = std::max(s.virtual_size, s.raw_size);
      if (rva < s.virtual_address || rva - s.virtual_address >= span) continue;
      uint64_t inside = rva - s.virtual_address;
      // An rva can fall in the part of a section that exists only in memory, where the virtual
      // size exceeds the raw size. Such an address has no bytes in the file, so the search ends
      // here instead of trying further sections.
      if (inside + size > s.raw_size) return std::nullopt;
      uint64_t offset = static_cast<uint64_t>(s.raw_offset) + inside;
      if (offset + size > bytes.size()) return std::nullopt;
      return offset;
    }
    return std::nullopt;
  }
  // Where the raw data of the section holding `rva` ends in the file.
  uint64_t SectionEnd(uint32_t rva) const {
    for (const auto& s : sections) {
      if (rva >= s.virtual_address && rva - s.virtual_address < std::max(s.virtual_size, s.raw_size))
        return std::min<uint64_t>(static_cast<uint64_t>(s.raw_offset) + s.raw_size, bytes.size());
    }
    return 0;
  }
};

// Fills `image.sections` and `resource_rva`, which have meaning only when the result is true. An
// image without a resource directory fails here too.
bool ParseHeaders(std::string_view d, Image& image, uint32_t& resource_rva) {
  image.bytes = d;
  uint16_t mz = 0, sections = 0, optional_size = 0, magic = 0;
  uint32_t pe_offset = 0, pe_signature = 0;
  // Read as little-endian numbers, 0x5A4D is "MZ" and 0x00004550 is "PE" followed by two zero
  // bytes. The 32-bit value at 0x3C says where the second one stands.
  if (!ReadU16(d, 0, mz) || mz != 0x5A4D || !ReadU32(d, 0x3C, pe_offset)) return false;
  if (!ReadU32(d, pe_offset, pe_signature) || pe_signature != 0x00004550) return false;
  uint64_t coff = static_cast<uint64_t>(pe_offset) + 4;
  if (!ReadU16(d, coff + 2, sections) || !ReadU16(d, coff + 16, optional_size)) return false;
  uint64_t optional = coff + 20;
  if (!ReadU16(d, optional, magic)) return false;
  uint64_t count_at, directories_at;
  // 0x10B marks a 32-bit optional header and 0x20B a 64-bit one, whose wider fields push the
  // directory count and the directories 16 bytes further on.
  if (magic == 0x10B) {
    count_at = optional + 92, directories_at = optional + 96;
  } else if (magic == 0x20B) {
    count_at = optional + 108, directories_at = optional + 112;
  } else {
    return false;
  }
  uint32_t directory_count = 0, resource_size = 0;
  // The resource directory is the third entry, index 2, so a shorter list cannot hold it.
  if (!ReadU32(d, count_at, directory_count) || directory_count < 3) return false;
  if (directories_at + 3 * 8 > optional + optional_size) return false;
  if (!ReadU32(d, directories_at + 2 * 8, resource_rva) || !ReadU32(d, directories_at + 2 * 8 + 4, resource_size))
    return false;
  if (resource_rva == 0 || resource_size == 0) return false;
  // The section table starts where the declared size of the optional header ends, not after the
  // last directory, and has 40 bytes per row.
  uint64_t table = optional + optional_size;
  for (uint16_t i = 0; i < sections; ++i) {
    uint64_t at = table + 40ull * i;
    Section s{};
    if (!ReadU32(d, at + 8, s.virtual_size) || !ReadU32(d, at + 12, s.virtual_address) ||
        !ReadU32(d, at + 16, s.raw_size) || !ReadU32(d, at + 20, s.raw_offset)) {
      return false;
    }
    image.sections.push_back(s);
  }
  return true;
}

// The entry of a resource directory with `id`, or the first one when `id` is empty.
std::optional<uint32_t> FindEntry(std::string_view rsrc, uint32_t directory, std::optional<uint32_t> id) {
  uint16_t named = 0, ids = 0;
  if (!ReadU16(rsrc, directory + 12ull, named) || !ReadU16(rsrc, directory + 14ull, ids)) return std::nullopt;
  std::optional<uint32_t> first;
  for (uint32_t i = 0; i < static_cast<uint32_t>(named) + ids; ++i) {
    uint64_t at = directory + 16ull + 8ull * i;
    uint32_t entry_name = 0, target = 0;
    if (!ReadU32(rsrc, at, entry_name) || !ReadU32(rsrc, at + 4, target)) return std::nullopt;
    if (!first) first = target;
    // Named entries stand before numbered ones, and their first field is not an id, so only
    // entries from index `named` on are compared. The result keeps its top bit, which callers test
    // to tell a subdirectory from a data entry.
    if (id && i >= named && entry_name == *id) return target;
  }
  return id ? std::nullopt : first;
}

// The bytes of the RT_VERSION resource.
std::optional<std::string_view> FindVersionResource(std::string_view d) {
  Image image;
  uint32_t rva = 0;
  if (!ParseHeaders(d, image, rva)) return std::nullopt;
  auto start = image.Map(rva, 16);
  if (!start) return std::nullopt;
  // Directory offsets count from the start of the resource directory, hence this view. The
  // subtraction cannot go below zero: Map accepted the same rva in the same section, so its end
  // lies at least 16 bytes after the start.
  std::string_view rsrc = d.substr(*start, image.SectionEnd(rva) - *start);

  auto by_type = FindEntry(rsrc, 0, kResourceTypeVersion);
  if (!by_type || !(*by_type & kSubdirectoryBit)) return std::nullopt;
  // A target of 0x80000018 means a subdirectory at offset 0x18.
  uint32_t names = *by_type & ~kSubdirectoryBit;
  // Id 1 is preferred; a resource stored under another id or a name is still found through the
  // first entry.
  auto by_name = FindEntry(rsrc, names, 1u);
  if (!by_name) by_name = FindEntry(rsrc, names, std::nullopt);
  if (!by_name || !(*by_name & kSubdirectoryBit)) return std::nullopt;
  auto by_language = FindEntry(rsrc, *by_name & ~kSubdirectoryBit, std::nullopt);
  if (!by_language || (*by_language & kSubdirectoryBit)) return std::nullopt;

  uint32_t data_rva = 0, data_size = 0;
  if (!ReadU32(rsrc, *by_language, data_rva) || !ReadU32(rsrc, *by_language + 4ull, data_size)) return std::nullopt;
  // The data entry holds an address relative to the image, not to the resource directory, so it
  // goes through the section table again.
  auto data = image.Map(data_rva, data_size);
  if (!data) return std::nullopt;
  return d.substr(*data, data_size);
}

// One node of the version tree: wLength, wValueLength, wType, key, value, children.
struct Block {
  std::string key;         // ASCII-lowered for comparison
  uint16_t type = 0;
  uint64_t value_start = 0, value_end = 0;
  uint64_t children_start = 0, end = 0;
};

// Rounds up to a multiple of 4: 30 becomes 32, and 32 stays 32.
uint64_t Align4(uint64_t v) { return (v + 3) & ~uint64_t{3}; }

// Offsets are taken in the whole resource, which starts aligned, so padding follows the file.
bool ParseBlock(std::string_view res, uint64_t at, uint64_t limit, Block& b) {
  uint16_t length = 0, value_length = 0;
  if (!ReadU16(res, at, length) || !ReadU16(res, at + 2, value_length) || !ReadU16(res, at + 4, b.type)) return false;
  // The minimum of 6 covers the three header fields and also guarantees that FindChild moves
  // forward with each block.
  if (length < 6 || at + length > limit) return false;
  b.end = at + length;
  uint64_t p = at + 6;
  for (;;) {
    uint16_t unit = 0;
    if (p + 2 > b.end || !ReadU16(res, p, unit)) return false;
    p += 2;
    if (unit == 0) break;
    b.key.push_back(unit < 0x80 ? static_cast<char>(unit >= 'A' && unit <= 'Z' ? unit + 32 : unit) : '?');
  }
  // For the key "Translation" in a block at 0, the header takes 6 bytes and the key with its zero
  // 24, so `p` is 30 and the value starts at 32. Clipping to the end matters for a last block
  // without padding.
  b.value_start = std::min(Align4(p), b.end);
  // Type 1 is text, whose length is counted in 16-bit units; other values are counted in bytes.
  uint64_t value_bytes = b.type == 1 ? 2ull * value_length : value_length;
  b.value_end = std::min(b.value_start + value_bytes, b.end);
  b.children_start = std::min(Align4(b.value_end), b.end);
  return true;
}

// `lowered_key` must already be in lower case, since block keys are lowered while parsing. The
// first match wins, and one malformed sibling before it ends the search.
std::optional<Block> FindChild(std::string_view res, const Block& parent, const std::string& lowered_key) {
  uint64_t p = parent.children_start;
  while (p + 6 <= parent.end) {
    Block child;
    if (!ParseBlock(res, p, parent.end, child)) return std::nullopt;
    if (child.key == lowered_key) return child;
    p = Align4(child.end);
  }
  return std::nullopt;
}

std::string Lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

}  // namespace

std::optional<std::string> ReadPeVersionString(std::string_view image, std::string_view name) {
  auto resource = FindVersionResource(image);
  if (!resource) return std::nullopt;
  std::string_view res = *resource;
  Block root;
  if (!ParseBlock(res, 0, res.size(), root)) return std::nullopt;

  auto var_info = FindChild(res, root, "varfileinfo");
  if (!var_info) return std::nullopt;
  auto translation = FindChild(res, *var_info, "translation");
  uint16_t language = 0, code_page = 0;
  if (!translation || translation->value_end - translation->value_start < 4 ||
      !ReadU16(res, translation->value_start, language) || !ReadU16(res, translation->value_start + 2, code_page)) {
    return std::nullopt;
  }
  char table_key[16];
  // Language 0x0409 and code page 0x04B0 give "040904b0", with lower-case digits to suit the
  // lowered keys.
  std::snprintf(table_key, sizeof table_key, "%04x%04x", language, code_page);

  auto string_info = FindChild(res, root, "stringfileinfo");
  if (!string_info) return std::nullopt;
  auto table = FindChild(res, *string_info, table_key);
  if (!table) return std::nullopt;
  auto entry = FindChild(res, *table, Lowered(name));
  if (!entry) return std::nullopt;

  std::u16string value;
  // The value ends at its zero unit or at its declared length, whichever comes first. ParseBlock
  // kept `value_end` inside the resource, so the read in the loop cannot fail.
  for (uint64_t p = entry->value_start; p + 2 <= entry->value_end; p += 2) {
    uint16_t unit = 0;
    ReadU16(res, p, unit);
    if (unit == 0) break;
    value.push_back(static_cast<char16_t>(unit));
  }
  return Utf16LeToUtf8(value.data(), value.size());
}

}  // namespace tessivar
