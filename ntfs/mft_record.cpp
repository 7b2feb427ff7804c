#include "ntfs/mft_record.h"

#include <algorithm>

#include "ntfs/ntfs_layout.h"

namespace tessivar {

using namespace ntfs;

namespace {

// A resident value inside `attr` (the whole attribute): false when it isn't resident or doesn't fit.
bool ResidentValue(Bytes attr, Bytes& value) {
  if (Read<AttributeHeader::NonResident>(attr) != 0 || attr.size() < ResidentAttribute::kHeaderSize) return false;
  uint64_t value_length = Read<ResidentAttribute::ValueLength>(attr);
  uint64_t value_offset = Read<ResidentAttribute::ValueOffset>(attr);
  if (value_offset + value_length > attr.size()) return false;
  value = attr.subspan(static_cast<size_t>(value_offset), static_cast<size_t>(value_length));
  return true;
}

void TakeFileName(Bytes value, MftRecordModel& out, bool& primary_found) {
  if (value.size() < FileNameAttribute::kNameOffset) return;
  size_t units = Read<FileNameAttribute::NameLength>(value);
  if (FileNameAttribute::kNameOffset + units * 2 > value.size()) return;
  uint8_t name_space = Read<FileNameAttribute::NameSpace>(value);
  // A DOS alias serves only when no other name turns up.
  if (primary_found || (out.has_name && name_space == kNameSpaceDos)) return;
  out.has_name = true;
  out.parent_reference = Read<FileNameAttribute::ParentReference>(value);
  out.name = ReadUtf16(value, FileNameAttribute::kNameOffset, units);
  primary_found = name_space != kNameSpaceDos;
}

// Decodes a record whose signature was checked: fixups first, then the attributes.
MftRecordStatus DecodeFixedRecord(unsigned char* record, size_t size, MftRecordModel& out);

}  // namespace

void MftRecordModel::Clear() {
  sequence = 0;
  is_directory = false;
  base_reference = 0;
  has_standard_information = false;
  has_name = false;
  parent_reference = 0;
  name.clear();
  has_creation_time = false;
  creation_time = 0;
  has_other_times = false;
  modification_time = change_time = access_time = 0;
  has_attribute_list = false;
  has_reparse_point = false;
  reparse_tag = 0;
  streams.clear();
}

bool HasFileRecordSignature(const unsigned char* record, size_t size) {
  return size >= RecordHeader::Magic::kEnd && Read<RecordHeader::Magic>(Bytes(record, size)) == kRecordMagicFile;
}

bool ApplyMftFixups(unsigned char* record, size_t size) {
  if (size < kFixupStride || size % kFixupStride != 0) return false;
  MutableBytes bytes(record, size);
  size_t usa_offset = Read<RecordHeader::UpdateSequenceOffset>(bytes);
  size_t usa_count = Read<RecordHeader::UpdateSequenceCount>(bytes);
  // One entry for the sequence number, then one per sector; the array sits inside the first
  // sector, clear of the sector's own protected last two bytes.
  if (usa_count != size / kFixupStride + 1 || (usa_offset & 1) != 0 ||
      usa_offset < RecordHeader::UpdateSequenceCount::kEnd || usa_offset + usa_count * 2 > kFixupStride - 2) {
    return false;
  }
  Bytes usa = bytes.subspan(usa_offset, usa_count * 2);
  uint16_t usn = ReadAt<uint16_t>(usa, 0);
  for (size_t i = 1; i < usa_count; ++i) {
    if (ReadAt<uint16_t>(bytes, i * kFixupStride - 2) != usn) return false;  // a torn write: another update's sector
  }
  for (size_t i = 1; i < usa_count; ++i) WriteAt(bytes, i * kFixupStride - 2, ReadAt<uint16_t>(usa, 2 * i));
  return true;
}

MftRecordStatus ParseMftRecord(unsigned char* record, size_t size, MftRecordModel& out) {
  out.Clear();
  if (size < kFixupStride) return MftRecordStatus::kCorrupt;
  Bytes bytes(record, size);
  uint32_t magic = Read<RecordHeader::Magic>(bytes);
  uint16_t flags = Read<RecordHeader::Flags>(bytes);
  if (magic == kRecordMagicBad) return MftRecordStatus::kCorrupt;
  if (magic != kRecordMagicFile || !(flags & kRecordInUse)) return MftRecordStatus::kUnused;
  return DecodeFixedRecord(record, size, out);
}

MftRecordStatus ParseFreedMftRecord(unsigned char* record, size_t size, MftRecordModel& out) {
  out.Clear();
  if (!HasFileRecordSignature(record, size)) return MftRecordStatus::kUnused;
  if (Read<RecordHeader::Flags>(Bytes(record, size)) & kRecordInUse) return MftRecordStatus::kUnused;
  return DecodeFixedRecord(record, size, out);
}

namespace {

// The first run of a non-resident attribute's first extent, when its run list decodes.
void FirstRunOf(Bytes attr, MftNamedData& stream) {
  size_t runs_at = Read<NonResidentAttribute::RunsOffset>(attr);
  if (runs_at >= attr.size()) return;
  thread_local std::vector<MftRun> runs;
  runs.clear();
  if (!DecodeRunList(attr.data() + runs_at, attr.size() - runs_at, 0, runs) || runs.empty()) return;
  stream.first_lcn = runs[0].lcn;
  stream.first_clusters = runs[0].length;
}

MftRecordStatus DecodeFixedRecord(unsigned char* record, size_t size, MftRecordModel& out) {
  if (!ApplyMftFixups(record, size)) return MftRecordStatus::kCorrupt;
  Bytes bytes(record, size);
  uint16_t flags = Read<RecordHeader::Flags>(bytes);

  out.sequence = Read<RecordHeader::SequenceNumber>(bytes);
  out.is_directory = (flags & kRecordIsDirectory) != 0;
  out.base_reference = Read<RecordHeader::BaseRecordReference>(bytes);
  size_t attrs_offset = Read<RecordHeader::FirstAttributeOffset>(bytes);
  size_t limit = std::min<size_t>(Read<RecordHeader::BytesInUse>(bytes), size);
  size_t usa_end = size_t(Read<RecordHeader::UpdateSequenceOffset>(bytes)) +
                   2 * size_t(Read<RecordHeader::UpdateSequenceCount>(bytes));
  if (attrs_offset < usa_end || attrs_offset >= limit) return MftRecordStatus::kCorrupt;
  Bytes in_use = bytes.first(limit);

  bool primary_found = false;
  size_t at = attrs_offset;
  for (;;) {
    Bytes rest = in_use.subspan(at);
    if (rest.size() < AttributeHeader::Type::kEnd) return MftRecordStatus::kCorrupt;  // the end marker is missing
    uint32_t type = Read<AttributeHeader::Type>(rest);
    if (type == kAttrEnd) break;
    if (rest.size() < AttributeHeader::kSize) return MftRecordStatus::kCorrupt;
    size_t length = Read<AttributeHeader::Length>(rest);
    if (length < ResidentAttribute::kHeaderSize || length > rest.size()) return MftRecordStatus::kCorrupt;
    Bytes attr = rest.first(length);
    bool resident = Read<AttributeHeader::NonResident>(attr) == 0;
    size_t name_units = Read<AttributeHeader::NameLength>(attr);
    size_t name_offset = Read<AttributeHeader::NameOffset>(attr);
    if (name_units != 0 && name_offset + name_units * 2 > length) return MftRecordStatus::kCorrupt;
    if (!resident && length < NonResidentAttribute::kHeaderSize) return MftRecordStatus::kCorrupt;

    Bytes value;
    bool has_value = ResidentValue(attr, value);
    if (resident && !has_value) return MftRecordStatus::kCorrupt;

    switch (type) {
      case kAttrStandardInformation:
        out.has_standard_information = true;
        if (has_value && value.size() >= StandardInformation::CreationTime::kEnd) {
          out.has_creation_time = true;
          out.creation_time = Read<StandardInformation::CreationTime>(value);
        }
        if (has_value && value.size() >= StandardInformation::AccessTime::kEnd) {
          out.has_other_times = true;
          out.modification_time = Read<StandardInformation::ModificationTime>(value);
          out.change_time = Read<StandardInformation::RecordChangeTime>(value);
          out.access_time = Read<StandardInformation::AccessTime>(value);
        }
        break;
      case kAttrAttributeList:
        out.has_attribute_list = true;
        break;
      case kAttrFileName:
        if (has_value) TakeFileName(value, out, primary_found);
        break;
      case kAttrReparsePoint:
        out.has_reparse_point = true;
        if (has_value && value.size() >= ReparsePointAttribute::Tag::kEnd) {
          out.reparse_tag = Read<ReparsePointAttribute::Tag>(value);
        }
        break;
      case kAttrData:
        if (name_units == 0) break;
        if (resident) {
          out.streams.push_back({ReadUtf16(attr, name_offset, name_units), static_cast<int64_t>(value.size()),
                                 Read<AttributeHeader::AttributeId>(attr)});
        } else if (Read<NonResidentAttribute::LowestVcn>(attr) == 0) {  // only the first extent carries the sizes
          int64_t data_size = static_cast<int64_t>(Read<NonResidentAttribute::DataSize>(attr));
          out.streams.push_back({ReadUtf16(attr, name_offset, name_units), data_size >= 0 ? data_size : -1,
                                 Read<AttributeHeader::AttributeId>(attr)});
          FirstRunOf(attr, out.streams.back());
        }
        break;
      default:
        break;
    }
    at += length;
  }
  return MftRecordStatus::kValid;
}

}  // namespace

std::vector<uint64_t> AttributeListReferences(const unsigned char* value, size_t size, bool* whole) {
  std::vector<uint64_t> references;
  Bytes rest(value, size);
  bool ok = true;
  while (!rest.empty()) {
    size_t length = rest.size() >= AttributeListEntry::Length::kEnd ? Read<AttributeListEntry::Length>(rest) : 0;
    // Entries are 8-byte aligned and at least as long as their fixed part.
    if (length < AttributeListEntry::kNameOffset || length > rest.size()) {
      ok = false;
      break;
    }
    references.push_back(Read<AttributeListEntry::Reference>(rest));
    rest = rest.subspan(length);
  }
  if (whole) *whole = ok;
  return references;
}

bool DecodeRunList(const unsigned char* pairs, size_t size, uint64_t first_vcn, std::vector<MftRun>& out) {
  uint64_t vcn = first_vcn;
  int64_t lcn = 0;
  size_t at = 0;
  while (at < size && pairs[at] != 0) {
    size_t length_bytes = pairs[at] & 0x0F, offset_bytes = pairs[at] >> 4;
    if (length_bytes == 0 || length_bytes > 8 || offset_bytes > 8 || 1 + length_bytes + offset_bytes > size - at)
      return false;
    uint64_t length = 0;
    for (size_t i = 0; i < length_bytes; ++i) length |= uint64_t(pairs[at + 1 + i]) << (8 * i);
    // The offset is a signed delta from the previous run's cluster; none means a sparse run.
    int64_t delta = 0;
    if (offset_bytes > 0) {
      uint64_t raw = 0;
      for (size_t i = 0; i < offset_bytes; ++i) raw |= uint64_t(pairs[at + 1 + length_bytes + i]) << (8 * i);
      if (offset_bytes < 8 && (raw >> (8 * offset_bytes - 1) & 1)) raw |= ~0ULL << (8 * offset_bytes);
      delta = static_cast<int64_t>(raw);
    }
    constexpr uint64_t kMaxClusters = 1ULL << 48;
    if (length == 0 || length > kMaxClusters || vcn > kMaxClusters) return false;
    if (offset_bytes > 0) {
      if ((delta > 0 && lcn > int64_t(kMaxClusters) - delta) || (delta < 0 && lcn + delta < 0)) return false;
      lcn += delta;
      out.push_back({vcn, lcn, length});
    } else {
      out.push_back({vcn, -1, length});
    }
    vcn += length;
    at += 1 + length_bytes + offset_bytes;
  }
  return at < size;  // the terminating zero is there
}

bool ListMftAttributes(const unsigned char* record, size_t size, std::vector<MftAttribute>& out) {
  Bytes bytes(record, size);
  if (size < kFixupStride) return false;
  size_t at = Read<RecordHeader::FirstAttributeOffset>(bytes);
  size_t limit = std::min<size_t>(Read<RecordHeader::BytesInUse>(bytes), size);
  if (at >= limit) return false;
  Bytes in_use = bytes.first(limit);
  for (;;) {
    Bytes rest = in_use.subspan(std::min(at, in_use.size()));
    if (rest.size() < AttributeHeader::Type::kEnd) return false;
    uint32_t type = Read<AttributeHeader::Type>(rest);
    if (type == kAttrEnd) return true;
    if (rest.size() < AttributeHeader::kSize) return false;
    size_t length = Read<AttributeHeader::Length>(rest);
    if (length < ResidentAttribute::kHeaderSize || length > rest.size()) return false;
    Bytes attr = rest.first(length);
    MftAttribute a;
    a.type = type;
    a.flags = Read<AttributeHeader::Flags>(attr);
    size_t name_units = Read<AttributeHeader::NameLength>(attr);
    size_t name_offset = Read<AttributeHeader::NameOffset>(attr);
    if (name_units != 0 && name_offset + name_units * 2 > length) return false;
    a.name = ReadUtf16(attr, name_offset, name_units);
    a.resident = Read<AttributeHeader::NonResident>(attr) == 0;
    if (a.resident) {
      Bytes value;
      if (!ResidentValue(attr, value)) return false;
      a.value.assign(reinterpret_cast<const char*>(value.data()), value.size());
      a.data_size = a.initialized_size = static_cast<int64_t>(value.size());
    } else {
      if (length < NonResidentAttribute::kHeaderSize) return false;
      a.lowest_vcn = Read<NonResidentAttribute::LowestVcn>(attr);
      a.data_size = static_cast<int64_t>(Read<NonResidentAttribute::DataSize>(attr));
      a.initialized_size = static_cast<int64_t>(Read<NonResidentAttribute::InitializedSize>(attr));
      a.compression_unit = Read<NonResidentAttribute::CompressionUnit>(attr);
      size_t runs_at = Read<NonResidentAttribute::RunsOffset>(attr);
      a.runs_ok = runs_at < length && DecodeRunList(attr.data() + runs_at, length - runs_at, a.lowest_vcn, a.runs);
    }
    out.push_back(std::move(a));
    at += length;
  }
}

int CollateNtfsNames(const std::u16string& a, const std::u16string& b, const std::vector<char16_t>& upcase) {
  auto up = [&upcase](char16_t c) { return c < upcase.size() ? upcase[c] : c; };
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = up(a[i]), y = up(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace tessivar
