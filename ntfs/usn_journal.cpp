#include "ntfs/usn_journal.h"

#include <algorithm>
#include <cstdio>

#include "ntfs/ntfs_layout.h"
#include "platform/system.h"

namespace tessivar {

namespace {

using ntfs::Bytes;
using ntfs::Field;
using ntfs::Read;

// What every version starts with.
using RecordLength = Field<uint32_t, 0>;
using MajorVersion = Field<uint16_t, 4>;
using MinorVersion = Field<uint16_t, 6>;
constexpr size_t kHeaderSize = 8;

// Version 2: 64-bit file references.
struct V2 {
  static constexpr int kVersion = 2;
  static constexpr bool kWideIds = false;
  using FileIdLow = Field<uint64_t, 8>;
  using ParentIdLow = Field<uint64_t, 16>;
  using Usn = Field<uint64_t, 24>;
  using TimeStamp = Field<uint64_t, 32>;
  using Reason = Field<uint32_t, 40>;
  using SourceInfo = Field<uint32_t, 44>;
  using SecurityId = Field<uint32_t, 48>;
  using FileAttributes = Field<uint32_t, 52>;
  using FileNameLength = Field<uint16_t, 56>;
  using FileNameOffset = Field<uint16_t, 58>;
  static constexpr size_t kFixedSize = 60;
};

// Version 3: 128-bit file ids, otherwise as version 2.
struct V3 {
  static constexpr int kVersion = 3;
  static constexpr bool kWideIds = true;
  using FileIdLow = Field<uint64_t, 8>;
  using FileIdHigh = Field<uint64_t, 16>;
  using ParentIdLow = Field<uint64_t, 24>;
  using ParentIdHigh = Field<uint64_t, 32>;
  using Usn = Field<uint64_t, 40>;
  using TimeStamp = Field<uint64_t, 48>;
  using Reason = Field<uint32_t, 56>;
  using SourceInfo = Field<uint32_t, 60>;
  using SecurityId = Field<uint32_t, 64>;
  using FileAttributes = Field<uint32_t, 68>;
  using FileNameLength = Field<uint16_t, 72>;
  using FileNameOffset = Field<uint16_t, 74>;
  static constexpr size_t kFixedSize = 76;
};

// Version 4: the ranges of a file that changed; no name, no time, no attributes.
namespace v4 {
using FileIdLow = Field<uint64_t, 8>;
using FileIdHigh = Field<uint64_t, 16>;
using ParentIdLow = Field<uint64_t, 24>;
using ParentIdHigh = Field<uint64_t, 32>;
using Usn = Field<uint64_t, 40>;
using Reason = Field<uint32_t, 48>;
using SourceInfo = Field<uint32_t, 52>;
using RemainingExtents = Field<uint32_t, 56>;
using NumberOfExtents = Field<uint16_t, 60>;
using ExtentSize = Field<uint16_t, 62>;
constexpr size_t kFixedSize = 64;
constexpr size_t kExtentSize = 16;  // offset and length, 64 bits each
}  // namespace v4

constexpr const char* kReasonNames[32] = {
    "DATA_OVERWRITE",        "DATA_EXTEND",          "DATA_TRUNCATION",    nullptr,
    "NAMED_DATA_OVERWRITE",  "NAMED_DATA_EXTEND",    "NAMED_DATA_TRUNCATION", nullptr,
    "FILE_CREATE",           "FILE_DELETE",          "EA_CHANGE",          "SECURITY_CHANGE",
    "RENAME_OLD_NAME",       "RENAME_NEW_NAME",      "INDEXABLE_CHANGE",   "BASIC_INFO_CHANGE",
    "HARD_LINK_CHANGE",      "COMPRESSION_CHANGE",   "ENCRYPTION_CHANGE",  "OBJECT_ID_CHANGE",
    "REPARSE_POINT_CHANGE",  "STREAM_CHANGE",        "TRANSACTED_CHANGE",  "INTEGRITY_CHANGE",
    "DESIRED_STORAGE_CLASS_CHANGE", nullptr,         nullptr,              nullptr,
    nullptr,                 nullptr,                nullptr,              "CLOSE"};

bool SetWhy(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// The name a version 2 or 3 record carries, checked against the record's own length.
bool TakeName(Bytes record, size_t fixed, uint16_t offset, uint16_t length, UsnRecord& out, std::string* why) {
  if (length % 2 != 0) return SetWhy(why, "its name length " + std::to_string(length) + " is odd");
  if (offset < fixed) return SetWhy(why, "its name starts inside the record's fields");
  if (size_t(offset) + length > record.size())
    return SetWhy(why, "its name runs past the record's end (" + std::to_string(record.size()) + " bytes)");
  out.name = ntfs::ReadUtf16(record, offset, length / 2);
  return true;
}

// Versions 2 and 3 differ only in the width of their file ids, and so in where the rest lies.
template <typename V>
bool DecodeNamed(Bytes r, UsnRecord& out, std::string* why) {
  if (r.size() < V::kFixedSize)
    return SetWhy(why, "a version " + std::to_string(V::kVersion) + " record of " + std::to_string(r.size()) +
                           " bytes is too short");
  out.file_reference = Read<typename V::FileIdLow>(r);
  out.parent_reference = Read<typename V::ParentIdLow>(r);
  if constexpr (V::kWideIds) {
    out.file_id_high = Read<typename V::FileIdHigh>(r);
    out.parent_id_high = Read<typename V::ParentIdHigh>(r);
  }
  out.usn = static_cast<int64_t>(Read<typename V::Usn>(r));
  out.timestamp = Read<typename V::TimeStamp>(r);
  out.reason = Read<typename V::Reason>(r);
  out.source_info = Read<typename V::SourceInfo>(r);
  out.security_id = Read<typename V::SecurityId>(r);
  out.attributes = Read<typename V::FileAttributes>(r);
  return TakeName(r, V::kFixedSize, Read<typename V::FileNameOffset>(r), Read<typename V::FileNameLength>(r), out, why);
}

bool DecodeV4(Bytes r, UsnRecord& out, std::string* why) {
  if (r.size() < v4::kFixedSize) return SetWhy(why, "a version 4 record of " + std::to_string(r.size()) + " bytes is too short");
  out.file_reference = Read<v4::FileIdLow>(r);
  out.file_id_high = Read<v4::FileIdHigh>(r);
  out.parent_reference = Read<v4::ParentIdLow>(r);
  out.parent_id_high = Read<v4::ParentIdHigh>(r);
  out.usn = static_cast<int64_t>(Read<v4::Usn>(r));
  out.reason = Read<v4::Reason>(r);
  out.source_info = Read<v4::SourceInfo>(r);
  out.remaining_extents = Read<v4::RemainingExtents>(r);
  size_t count = Read<v4::NumberOfExtents>(r), width = Read<v4::ExtentSize>(r);
  if (count > 0 && width < v4::kExtentSize) return SetWhy(why, "its extents of " + std::to_string(width) + " bytes are too small");
  if (count > (r.size() - v4::kFixedSize) / std::max<size_t>(width, 1))
    return SetWhy(why, "its " + std::to_string(count) + " extents run past the record's end");
  for (size_t i = 0; i < count; ++i) {
    size_t at = v4::kFixedSize + i * width;
    out.extents.push_back({static_cast<int64_t>(ntfs::ReadAt<uint64_t>(r, at)),
                           static_cast<int64_t>(ntfs::ReadAt<uint64_t>(r, at + 8))});
  }
  return true;
}

bool AllZero(const unsigned char* data, size_t size) {
  return std::all_of(data, data + size, [](unsigned char c) { return c == 0; });
}

}  // namespace

std::vector<std::string> UsnReasonNames(uint32_t reason) {
  std::vector<std::string> names;
  for (int bit = 0; bit < 32; ++bit) {
    uint32_t mask = 1u << bit;
    if (!(reason & mask)) continue;
    if (kReasonNames[bit]) {
      names.push_back(kReasonNames[bit]);
    } else {
      char text[16];
      std::snprintf(text, sizeof text, "0x%08X", mask);
      names.push_back(text);
    }
  }
  return names;
}

UsnDecode DecodeUsnRecord(const unsigned char* data, size_t size, uint64_t position, UsnRecord& out, std::string* why) {
  out = UsnRecord{};
  out.position = position;
  Bytes head(data, std::min(size, kHeaderSize));
  if (size < kHeaderSize) {
    if (AllZero(data, size)) return UsnDecode::kPadding;
    SetWhy(why, "only " + std::to_string(size) + " bytes are left in the page for a record");
    return UsnDecode::kDamaged;
  }
  uint32_t length = Read<RecordLength>(head);
  if (length == 0) return AllZero(data, kHeaderSize) ? UsnDecode::kPadding : (SetWhy(why, "a record of length 0"), UsnDecode::kDamaged);
  out.length = length;
  out.major = Read<MajorVersion>(head);
  out.minor = Read<MinorVersion>(head);
  if (length % 8 != 0 || length < kHeaderSize) {
    SetWhy(why, "its length " + std::to_string(length) + " is not a whole number of 8-byte steps");
    return UsnDecode::kDamaged;
  }
  if (length > size) {
    SetWhy(why, "its length " + std::to_string(length) + " runs past the end of its page (" + std::to_string(size) +
                    (size == 1 ? " byte" : " bytes") + " left)");
    return UsnDecode::kDamaged;
  }
  Bytes record(data, length);
  bool ok = false;
  switch (out.major) {
    case 2: ok = DecodeNamed<V2>(record, out, why); break;
    case 3: ok = DecodeNamed<V3>(record, out, why); break;
    case 4: ok = DecodeV4(record, out, why); break;
    default:
      SetWhy(why, "version " + std::to_string(out.major) + "." + std::to_string(out.minor) + " is not a record version");
  }
  return ok ? UsnDecode::kRecord : UsnDecode::kDamaged;
}

UsnJournalRead ReadUsnJournal(UsnJournalBytes& bytes, const std::function<void(const UsnRecord&)>& take) {
  UsnJournalRead result;
  const uint64_t size = bytes.Size();
  // Records start on whole pages, so the read begins on the page the stored bytes begin in.
  uint64_t start = std::min(bytes.DataStart(), size) / kUsnPageSize * kUsnPageSize;
  result.skipped = start;
  constexpr size_t kChunkPages = 256;  // 1 MiB a read
  std::vector<unsigned char> chunk(static_cast<size_t>(std::min<uint64_t>(kChunkPages * kUsnPageSize, size - start)));
  UsnRecord record;
  std::string why;
  // A run of damaged bytes is told once: where it began and what was wrong there first.
  bool damaged = false;
  UsnJournalError damage;
  auto end_damage = [&] {
    if (damaged) result.errors.push_back(damage);
    damaged = false;
  };
  uint64_t unread_from = UINT64_MAX;
  std::string unread_error;
  auto end_unread = [&](uint64_t end) {
    if (unread_from == UINT64_MAX) return;
    result.errors.push_back({unread_from, "bytes " + std::to_string(unread_from) + " to " + std::to_string(end - 1) +
                                              " could not be read: " + unread_error});
    unread_from = UINT64_MAX;
  };
  for (uint64_t at = start; at < size;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - at));
    std::string error;
    if (!bytes.ReadAt(at, chunk.data(), want, &error)) {
      end_damage();
      // Failed reads one after another are one error item: from where they began to here.
      if (unread_from == UINT64_MAX) unread_from = at, unread_error = error;
      at += want;
      continue;
    }
    end_unread(at);
    result.bytes_read += want;
    for (size_t page = 0; page < want; page += kUsnPageSize) {
      size_t page_end = std::min(want, page + kUsnPageSize);
      for (size_t pos = page; pos < page_end;) {
        UsnDecode decoded = DecodeUsnRecord(chunk.data() + pos, page_end - pos, at + pos, record, &why);
        if (decoded == UsnDecode::kRecord) {
          end_damage();
          ++result.records;
          take(record);
          pos += record.length;
          continue;
        }
        if (decoded == UsnDecode::kDamaged && !damaged) {
          damaged = true;
          damage = {at + pos, "the record at byte " + std::to_string(at + pos) + " is damaged: " + why};
        }
        // The page's padded end; zeros inside a damaged run (a damaged record's own) don't end it.
        if (decoded == UsnDecode::kPadding && AllZero(chunk.data() + pos, page_end - pos)) {
          end_damage();
          break;
        }
        pos += 8;  // records start on 8-byte steps: look for the next one that holds together
      }
    }
    at += want;
  }
  end_damage();
  end_unread(size);
  return result;
}

std::string NtfsTimeText(uint64_t ntfs_time) {
  int64_t seconds = FiletimeToUnix(ntfs_time);
  if (seconds > 253402300799LL) return {};  // past 9999-12-31
  std::string text = UtcTimestampText(seconds);  // "...T10:00:00Z"
  if (text.size() < 2) return {};
  char fraction[10];
  std::snprintf(fraction, sizeof fraction, ".%07u", static_cast<unsigned>(ntfs_time % 10000000ULL));
  return text.insert(text.size() - 1, fraction);
}

}  // namespace tessivar
