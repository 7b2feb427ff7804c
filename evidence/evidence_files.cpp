// Raw evidence (one file or device, or split raw segments in order) read by our own code, and
// the dispatch to the container readers.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "evidence/evidence.h"
#include "evidence/containers.h"
#include "evidence/read_ahead.h"
#include "platform/random_access_file.h"

namespace tessivar {

namespace {

// At most this many split raw segments: a set that claims more is not a disk.
constexpr int kMaxSegments = 9999;

struct Segment {
  std::string path;
  std::unique_ptr<RandomAccessFile> file;
  uint64_t start = 0;  // offset of its first byte in the whole disk
  uint64_t size = 0;
};

std::string ErrnoText(const std::string& what, int code) { return what + ": " + std::strerror(code); }

bool FileExists(const std::string& path) { return TypeOfFile(path) != FileType::kMissing; }

class RawEvidence final : public EvidenceRange {
 public:
  RawEvidence(std::string path, EvidenceFormat format) : path_(std::move(path)), format_(format) {}

  // Opens `paths` in order; every segment but the last must be as large as the first.
  bool Open(const std::vector<std::string>& paths, bool writable, std::string* error) {
    writable_ = writable;
    for (const auto& p : paths) {
      Segment s;
      s.path = p;
      s.file = OpenRandomAccessFile(p, writable);
      if (!s.file) {
        if (error) *error = ErrnoText("Can't open " + p, errno);
        return false;
      }
      s.size = s.file->Size();
      s.start = size_;
      size_ += s.size;
      segments_.push_back(std::move(s));
    }
    for (size_t i = 0; i + 1 < segments_.size(); ++i) {
      if (segments_[i].size != segments_[0].size || segments_[i].size == 0 ||
          segments_.back().size > segments_[0].size) {
        if (error) {
          *error = "The segments of " + path_ + " differ in size (" + segments_[i].path + " holds " +
                   std::to_string(segments_[i].size) + " bytes, " + segments_[0].path + " " +
                   std::to_string(segments_[0].size) + "): a segment is missing or cut short";
        }
        return false;
      }
    }
    return true;
  }

  uint64_t Size() const override { return size_; }
  const std::string& Path() const override { return path_; }
  EvidenceFormat Format() const override { return format_; }
  std::vector<UnreadRange> UnreadRanges() const override { return unread_.Ranges(); }

  bool ReadAt(void* buffer, size_t count, uint64_t offset, std::string* error) override {
    return Transfer(static_cast<char*>(buffer), nullptr, count, offset, error);
  }
  bool WriteAt(const void* buffer, size_t count, uint64_t offset, std::string* error) override {
    if (!writable_) {
      if (error) *error = ErrnoText("Can't write to " + path_, EROFS);
      errno = EROFS;
      return false;
    }
    return Transfer(nullptr, static_cast<const char*>(buffer), count, offset, error);
  }

 private:
  bool Transfer(char* in, const char* out, size_t count, uint64_t offset, std::string* error) {
    if (offset > size_ || count > size_ - offset) {
      if (error) *error = "Read past the end of " + path_ + " (" + std::to_string(size_) + " bytes) at " + std::to_string(offset);
      errno = EIO;
      return false;
    }
    size_t done = 0;
    while (done < count) {
      uint64_t at = offset + done;
      const Segment* s = SegmentAt(at);
      uint64_t inside = at - s->start;
      size_t want = static_cast<size_t>(std::min<uint64_t>(count - done, s->size - inside));
      int64_t got = in ? s->file->ReadAt(in + done, want, inside) : s->file->WriteAt(out + done, want, inside);
      if (got <= 0) {
        int code = got < 0 ? errno : EIO;
        std::string why = ErrnoText(std::string(in ? "Can't read " : "Can't write ") + s->path + " at " + std::to_string(inside), code);
        if (in) unread_.Note(at, offset + count, why);
        if (error) *error = why;
        errno = code;
        return false;
      }
      done += size_t(got);
    }
    return true;
  }

  const Segment* SegmentAt(uint64_t at) const {
    size_t lo = 0, hi = segments_.size();
    while (hi - lo > 1) {
      size_t mid = (lo + hi) / 2;
      if (segments_[mid].start <= at) lo = mid;
      else hi = mid;
    }
    return &segments_[lo];
  }

  std::string path_;
  EvidenceFormat format_;
  bool writable_ = false;
  std::vector<Segment> segments_;
  uint64_t size_ = 0;
  UnreadLog unread_;
};

class EvidenceSlice final : public EvidenceRange {
 public:
  EvidenceSlice(std::shared_ptr<EvidenceRange> whole, uint64_t offset, uint64_t length)
      : whole_(std::move(whole)), offset_(offset), length_(length) {}
  uint64_t Size() const override { return length_; }
  const std::string& Path() const override { return whole_->Path(); }
  EvidenceFormat Format() const override { return whole_->Format(); }
  std::vector<UnreadRange> UnreadRanges() const override { return whole_->UnreadRanges(); }
  bool ReadAt(void* buffer, size_t count, uint64_t offset, std::string* error) override {
    if (!Inside(count, offset, error)) return false;
    return whole_->ReadAt(buffer, count, offset_ + offset, error);
  }
  bool WriteAt(const void* buffer, size_t count, uint64_t offset, std::string* error) override {
    if (!Inside(count, offset, error)) return false;
    return whole_->WriteAt(buffer, count, offset_ + offset, error);
  }
  void WillRead(const std::vector<ByteSpan>& spans) override { whole_->WillRead(Inside(spans)); }
  void WillReadSoon(const std::vector<ByteSpan>& spans) override { whole_->WillReadSoon(Inside(spans)); }

 private:
  // `spans` of the window as spans of the whole, cut at the window's end.
  std::vector<ByteSpan> Inside(const std::vector<ByteSpan>& spans) const {
    std::vector<ByteSpan> inside;
    for (const ByteSpan& s : spans) {
      if (s.offset >= length_) continue;
      inside.push_back({offset_ + s.offset, std::min(s.length, length_ - s.offset)});
    }
    return inside;
  }
  bool Inside(size_t count, uint64_t offset, std::string* error) const {
    if (offset <= length_ && count <= length_ - offset) return true;
    if (error) *error = "Read past the end of the volume in " + whole_->Path() + " at " + std::to_string(offset);
    errno = EIO;
    return false;
  }
  std::shared_ptr<EvidenceRange> whole_;
  uint64_t offset_, length_;
};

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void UnreadLog::Note(uint64_t start, uint64_t end, const std::string& why) {
  std::lock_guard guard(lock_);
  auto at = std::lower_bound(ranges_.begin(), ranges_.end(), start,
                             [](const UnreadRange& r, uint64_t value) { return r.end < value; });
  if (at != ranges_.end() && at->start <= end) {
    // Touches or overlaps: grow it, and take in the ones it now reaches.
    at->start = std::min(at->start, start);
    at->end = std::max(at->end, end);
    auto next = at + 1;
    while (next != ranges_.end() && next->start <= at->end) {
      at->end = std::max(at->end, next->end);
      next = ranges_.erase(next);
    }
    return;
  }
  if (ranges_.size() >= kMaxRanges) {
    ++dropped_;
    return;
  }
  ranges_.insert(at, UnreadRange{start, end, why});
}

std::vector<UnreadRange> UnreadLog::Ranges() const {
  std::lock_guard guard(lock_);
  return ranges_;
}

uint64_t UnreadLog::Dropped() const {
  std::lock_guard guard(lock_);
  return dropped_;
}

const char* EvidenceFormatName(EvidenceFormat format) {
  switch (format) {
    case EvidenceFormat::kRaw: return "raw";
    case EvidenceFormat::kSplitRaw: return "split raw";
    case EvidenceFormat::kEwf: return "E01";
    case EvidenceFormat::kVhd: return "VHD/VHDX";
    case EvidenceFormat::kVmdk: return "VMDK";
    case EvidenceFormat::kQcow: return "QCOW2";
    case EvidenceFormat::kShadowCopy: return "shadow copy";
  }
  return "raw";
}

std::string NextSegmentName(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return {};
  std::string ext = name.substr(dot + 1);
  auto digits = [](const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; };
  if (ext.size() == 3 && digits(ext)) {  // split raw: 001, 002, ...
    int n = std::stoi(ext);
    if (n >= 999) return {};
    std::string text = std::to_string(n + 1);
    return name.substr(0, dot + 1) + std::string(3 - text.size(), '0') + text;
  }
  // EWF: E01..E99, then EAA..EZZ, FAA.. (the case of the first letter kept).
  if (ext.size() != 3 || !std::isalpha(static_cast<unsigned char>(ext[0]))) return {};
  bool lower = std::islower(static_cast<unsigned char>(ext[0]));
  char a = lower ? 'a' : 'A', z = lower ? 'z' : 'Z';
  std::string tail = ext.substr(1);
  if (digits(tail)) {
    int n = std::stoi(tail);
    if (n < 99) return name.substr(0, dot + 2) + (n + 1 < 10 ? "0" : "") + std::to_string(n + 1);
    return name.substr(0, dot + 2) + std::string(2, a);
  }
  for (int i = 2; i >= 0; --i) {
    if (ext[size_t(i)] < a || ext[size_t(i)] > z) return {};
  }
  for (int i = 2; i >= 0; --i) {
    if (ext[size_t(i)] != z) {
      ++ext[size_t(i)];
      return name.substr(0, dot + 1) + ext;
    }
    ext[size_t(i)] = a;
  }
  return {};
}

bool IsSplitRawName(const std::string& path) {
  return EndsWith(path, ".001") && TypeOfFile(path) == FileType::kRegular;
}

std::string FirstMissingSegment(const std::string& first) {
  std::string name = first;
  for (int i = 0; i < kMaxSegments && FileExists(name); ++i) name = NextSegmentName(name);
  return name;
}

std::shared_ptr<EvidenceRange> OpenEvidence(const std::string& path, bool writable, std::string* error) {
  FileType type = TypeOfFile(path);
  if (type == FileType::kMissing) {
    if (error) *error = ErrnoText("Can't open " + path, errno);
    return nullptr;
  }
  if (type != FileType::kRegular && type != FileType::kBlockDevice) {
    if (error) *error = path + " is not a regular file or block device";
    return nullptr;
  }
  EvidenceFormat container{};
  if (type == FileType::kRegular && evidence::ContainerFormatOf(path, container)) {
    if (writable) {
      if (error) *error = path + " is a container (" + std::string(EvidenceFormatName(container)) + "), which is only ever read";
      return nullptr;
    }
    switch (container) {
      // Compressed chunks and grains are decoded ahead on other cores; the E01's workers share
      // the reader's handle, the others have one each.
      case EvidenceFormat::kEwf: return evidence::OpenEwf(path, error, 3);
      case EvidenceFormat::kVhd: return evidence::OpenVhdi(path, error);
      case EvidenceFormat::kVmdk: {
        bool compressed = false;
        std::shared_ptr<EvidenceRange> vmdk = evidence::OpenVmdk(path, error, &compressed);
        if (!compressed) return vmdk;
        // Each libvmdk handle loads the grain tables afresh: past two, more cost more than they give.
        return evidence::WithReadAhead(std::move(vmdk), [path](std::string* why) { return evidence::OpenVmdk(path, why); },
                                       {.workers = 2});
      }
      // Any cluster of a QCOW2 disk may be compressed.
      case EvidenceFormat::kQcow:
        return evidence::WithReadAhead(evidence::OpenQcow(path, error),
                                       [path](std::string* why) { return evidence::OpenQcow(path, why); },
                                       {.workers = 4});
      default: break;
    }
  }
  if (type == FileType::kRegular) {
    if (std::string unreadable = evidence::UnreadableFormatOf(path); !unreadable.empty()) {
      if (error) *error = unreadable;
      return nullptr;
    }
  }
  std::vector<std::string> paths{path};
  EvidenceFormat format = EvidenceFormat::kRaw;
  if (type == FileType::kRegular && IsSplitRawName(path)) {
    for (std::string next = NextSegmentName(path); !next.empty() && FileExists(next); next = NextSegmentName(next)) {
      if (paths.size() >= size_t(kMaxSegments)) break;
      paths.push_back(next);
    }
    // A gap in the numbers is a missing segment, not the end of the set.
    std::string gap = NextSegmentName(paths.back());
    std::string after = gap.empty() ? std::string() : NextSegmentName(gap);
    if (!after.empty() && FileExists(after)) {
      if (error) *error = "A segment of " + path + " is missing: " + gap;
      return nullptr;
    }
    if (paths.size() > 1) format = EvidenceFormat::kSplitRaw;
  }
  auto raw = std::make_shared<RawEvidence>(path, format);
  if (!raw->Open(paths, writable, error)) return nullptr;
  return raw;
}

std::shared_ptr<EvidenceRange> EvidenceWindow(std::shared_ptr<EvidenceRange> whole, uint64_t offset, uint64_t length) {
  return std::make_shared<EvidenceSlice>(std::move(whole), offset, length);
}

}  // namespace tessivar
