#include "analysis/stream_layouts.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tessivar {

namespace {

uint32_t BigEndian(std::string_view s, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(s[at + i]);
  return value;
}

uint32_t LittleEndian32(std::string_view s, size_t at) {
  uint32_t value = 0;
  for (size_t i = 4; i-- > 0;) value = value << 8 | static_cast<unsigned char>(s[at + i]);
  return value;
}

constexpr size_t kForkHeaderBytes = 16;
constexpr uint64_t kLastDataOffset = 256;  // the header and the bytes reserved for the system
// The map's fixed part: a copy of the header, next-map handle, file reference, attributes, then the
// offsets of the type list and the name list (28 bytes), then the type list's count.
constexpr size_t kMapTypeListOffsetAt = 24;
constexpr size_t kMapNameListOffsetAt = 26;
constexpr size_t kSmallestMap = 30;
constexpr size_t kTypeEntryBytes = 8;
constexpr size_t kReferenceBytes = 12;
constexpr uint32_t kNoName = 0xFFFF;

// Start offsets (within the data) of the length-prefixed resources that fill the data exactly.
bool ResourceStarts(std::string_view data, std::vector<uint32_t>& starts) {
  for (size_t at = 0; at < data.size();) {
    if (data.size() - at < 4) return false;
    uint64_t length = BigEndian(data, at, 4);
    if (length > data.size() - at - 4) return false;
    starts.push_back(static_cast<uint32_t>(at));
    at += 4 + length;
  }
  return true;
}

}  // namespace

bool IsWholeResourceFork(std::string_view content) {
  if (content.size() < kForkHeaderBytes || content.size() > kResourceForkCheckLimit) return false;
  uint64_t data_offset = BigEndian(content, 0, 4), map_offset = BigEndian(content, 4, 4);
  uint64_t data_length = BigEndian(content, 8, 4), map_length = BigEndian(content, 12, 4);
  if (data_offset < kForkHeaderBytes || data_offset > kLastDataOffset) return false;
  if (data_offset + data_length != map_offset || map_offset + map_length != content.size()) return false;
  if (map_length < kSmallestMap) return false;

  std::vector<uint32_t> starts;
  if (!ResourceStarts(content.substr(data_offset, data_length), starts)) return false;
  std::vector<bool> referenced(starts.size(), false);

  std::string_view map = content.substr(map_offset);
  size_t type_list = BigEndian(map, kMapTypeListOffsetAt, 2), name_list = BigEndian(map, kMapNameListOffsetAt, 2);
  if (type_list + 2 > map.size() || name_list > map.size()) return false;
  // The count is stored less one, so 0xFFFF is an empty map.
  size_t types = (BigEndian(map, type_list, 2) + 1) & 0xFFFF;
  // References never share bytes in a sound map; this also bounds the work on a hostile one.
  size_t references_left = map.size() / kReferenceBytes;
  for (size_t t = 0; t < types; ++t) {
    size_t entry = type_list + 2 + t * kTypeEntryBytes;
    if (entry + kTypeEntryBytes > map.size()) return false;
    size_t count = BigEndian(map, entry + 4, 2) + 1;
    size_t list = type_list + BigEndian(map, entry + 6, 2);
    if (count > references_left) return false;
    references_left -= count;
    for (size_t r = 0; r < count; ++r) {
      size_t ref = list + r * kReferenceBytes;
      if (ref + kReferenceBytes > map.size()) return false;
      uint32_t name = BigEndian(map, ref + 2, 2);
      if (name != kNoName) {
        size_t at = name_list + name;
        if (at >= map.size() || at + 1 + static_cast<unsigned char>(map[at]) > map.size()) return false;
      }
      uint32_t data_at = BigEndian(map, ref + 5, 3);
      auto hit = std::lower_bound(starts.begin(), starts.end(), data_at);
      if (hit == starts.end() || *hit != data_at) return false;
      referenced[static_cast<size_t>(hit - starts.begin())] = true;
    }
  }
  return std::all_of(referenced.begin(), referenced.end(), [](bool r) { return r; });
}

namespace {

constexpr size_t kSetStreamHeaderBytes = 28;  // byte order, version, system, CLSID, set count
constexpr size_t kSetEntryBytes = 20;         // FMTID and offset
constexpr size_t kSetHeaderBytes = 8;         // size and property count
constexpr size_t kPropertyEntryBytes = 8;     // identifier and offset
constexpr size_t kPropertyTypeBytes = 4;

}  // namespace

bool IsWholePropertySet(std::string_view content) {
  if (content.size() < kSetStreamHeaderBytes || content.size() > kPropertySetCheckLimit) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(content.data());
  if (p[0] != 0xFE || p[1] != 0xFF || (p[2] != 0 && p[2] != 1) || p[3] != 0) return false;
  uint32_t sets = LittleEndian32(content, 24);
  if (sets != 1 && sets != 2) return false;
  size_t at = kSetStreamHeaderBytes + sets * kSetEntryBytes;
  if (at > content.size()) return false;
  for (size_t i = 0; i < sets; ++i) {
    // Each set starts where the one before it (or the header) ends.
    if (LittleEndian32(content, kSetStreamHeaderBytes + i * kSetEntryBytes + 16) != at) return false;
    if (content.size() - at < kSetHeaderBytes) return false;
    size_t set_size = LittleEndian32(content, at), properties = LittleEndian32(content, at + 4);
    if (set_size < kSetHeaderBytes || set_size > content.size() - at) return false;
    if (properties > (set_size - kSetHeaderBytes) / kPropertyEntryBytes) return false;
    size_t table_end = kSetHeaderBytes + properties * kPropertyEntryBytes;
    for (size_t k = 0; k < properties; ++k) {
      size_t offset = LittleEndian32(content, at + kSetHeaderBytes + k * kPropertyEntryBytes + 4);
      if (offset < table_end || offset > set_size - kPropertyTypeBytes) return false;
    }
    at += set_size;
  }
  return at == content.size();
}

}  // namespace tessivar
