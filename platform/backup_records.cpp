#include "platform/backup_records.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tessivar {

BackupRecordHeader DecodeBackupHeader(const unsigned char* b) {
  auto u32 = [b](int at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
  };
  BackupRecordHeader h;
  h.stream_id = u32(0);
  h.attributes = u32(4);
  h.size = int64_t(uint64_t(u32(8)) | uint64_t(u32(12)) << 32);
  h.name_size = u32(16);
  return h;
}

void EncodeBackupHeader(const BackupRecordHeader& h, unsigned char* b) {
  auto put32 = [b](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put32(0, h.stream_id);
  put32(4, h.attributes);
  put32(8, static_cast<uint32_t>(uint64_t(h.size)));
  put32(12, static_cast<uint32_t>(uint64_t(h.size) >> 32));
  put32(16, h.name_size);
}

// ---- raw bytes ----

RawBackupReader::RawBackupReader(std::string bytes) : bytes_(std::move(bytes)) {}

// At a record boundary, learns where the record that starts here ends.
void RawBackupReader::TrackRecords() {
  if (record_known_ && pos_ < record_end_) return;
  record_known_ = false;
  if (corrupt_ || pos_ + kBackupHeaderSize > bytes_.size()) return;
  BackupRecordHeader h = DecodeBackupHeader(reinterpret_cast<const unsigned char*>(bytes_.data()) + pos_);
  uint64_t length = kBackupHeaderSize + uint64_t(h.name_size);
  if (h.size < 0 || uint64_t(h.size) > std::numeric_limits<uint64_t>::max() - length - pos_) {
    corrupt_ = true;
    return;
  }
  record_start_ = pos_;
  record_end_ = pos_ + length + uint64_t(h.size);
  record_known_ = true;
}

// Like a backup read, one call never runs past the end of the current record.
bool RawBackupReader::Read(void* buffer, size_t count, size_t& got) {
  got = 0;
  if (released_) return false;
  TrackRecords();
  uint64_t stop = bytes_.size();
  if (record_known_) stop = std::min<uint64_t>(stop, record_end_);
  if (pos_ < stop) {
    got = static_cast<size_t>(std::min<uint64_t>(count, stop - pos_));
    std::memcpy(buffer, bytes_.data() + pos_, got);
    pos_ += got;
  }
  return true;
}

SeekOutcome RawBackupReader::Seek(uint64_t distance, uint64_t& skipped) {
  skipped = 0;
  if (released_ || corrupt_ || !record_known_) return SeekOutcome::kFailed;
  uint64_t stop = std::min<uint64_t>(record_end_, bytes_.size());
  uint64_t room = stop > pos_ ? stop - pos_ : 0;
  if (distance < room) {
    pos_ += distance;
    skipped = distance;
    return SeekOutcome::kDone;
  }
  pos_ += room;
  skipped = room;
  return SeekOutcome::kEndOfRecord;
}

// ---- listed streams ----

ListedStreamReader::ListedStreamReader(const std::vector<ListedStream>& streams) {
  records_.reserve(streams.size());
  for (const auto& s : streams) {
    std::string name = Utf8ToUtf16Le(":" + s.name + ":$DATA");
    Record r;
    r.head.resize(kBackupHeaderSize);
    BackupRecordHeader h;
    h.stream_id = kBackupAlternateData;
    h.size = s.size;
    h.name_size = static_cast<uint32_t>(name.size());
    EncodeBackupHeader(h, reinterpret_cast<unsigned char*>(r.head.data()));
    r.head += name;
    r.data_size = s.size > 0 ? uint64_t(s.size) : 0;
    records_.push_back(std::move(r));
  }
}

bool ListedStreamReader::Read(void* buffer, size_t count, size_t& got) {
  got = 0;
  auto* out = static_cast<char*>(buffer);
  while (got < count && index_ < records_.size()) {
    const Record& r = records_[index_];
    if (offset_ >= r.head.size() + r.data_size) {
      ++index_;
      offset_ = 0;
      continue;
    }
    if (offset_ >= r.head.size()) return got > 0;  // the data is not held here
    size_t n = std::min<size_t>(count - got, r.head.size() - offset_);
    std::memcpy(out + got, r.head.data() + offset_, n);
    got += n;
    offset_ += n;
  }
  return true;
}

SeekOutcome ListedStreamReader::Seek(uint64_t distance, uint64_t& skipped) {
  skipped = 0;
  if (index_ >= records_.size()) return SeekOutcome::kFailed;
  const Record& r = records_[index_];
  uint64_t end = r.head.size() + r.data_size;
  uint64_t room = end - std::min(end, offset_);
  if (distance < room) {
    offset_ += distance;
    skipped = distance;
    return SeekOutcome::kDone;
  }
  skipped = room;
  ++index_;
  offset_ = 0;
  return SeekOutcome::kEndOfRecord;
}

// ---- text ----

std::string Utf8ToUtf16Le(const std::string& s) {
  std::string out;
  out.reserve(s.size() * 2);
  auto put = [&out](uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 0x6 || (c >> 4) == 0xE || (c >> 3) == 0x1E) {
      len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
      uint32_t v = c & (0x7F >> len);
      bool ok = i + len <= s.size();
      for (size_t k = 1; ok && k < len; ++k) {
        unsigned char cc = s[i + k];
        ok = (cc & 0xC0) == 0x80;
        v = v << 6 | (cc & 0x3F);
      }
      static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      if (ok && v >= kMin[len] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        cp = v;
      } else {
        len = 1;
      }
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 | (cp >> 10));
      put(0xDC00 | (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

std::string Utf16LeToUtf8(const char16_t* u, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = u[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | cp >> 18));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace tessivar
