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
  if (!ApplyMftFixups(record, size)) return MftRecordStatus::kCorrupt;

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
        }
        break;
      default:
        break;
    }
    at += length;
  }
  return MftRecordStatus::kValid;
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
