// Fills a freshly formatted NTFS image (mkntfs -Q, 4 KiB clusters, 1 KiB records) with a folder
// tree of RECORDS MFT records, written straight into the image: the $MFT grown in place with its
// bitmap and mirror, folder indexes as B-trees, and a known share of files with named streams,
// resident and not, some of them sparse. Formatting is left to mkntfs so the system files are the
// ones a real tool makes; this only adds what a mount would take hours to add at this scale.
//
// usage: make_scale_volume IMAGE RECORDS [--folders-last]
//   --folders-last: files get lower record numbers than their folders (as after a volume's folders
//   were moved or recreated), so a reader of the $MFT in order meets children before parents.
// Prints "records: N, folders: F, files: M, planted streams: P".
//
// Every 50th file (the share of the benchmark volume) has a resident named stream "s0"; every
// 1000th (from the 3rd) also a 64 KiB
// stream "blob" with one cluster written and the rest sparse; every 1000th (from the 7th) has a
// 1 MiB unnamed stream that is sparse throughout.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "make_scale_volume: %s\n", why.c_str());
  std::exit(1);
}

template <typename T>
T Get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void Put(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}
size_t Align8(size_t n) { return (n + 7) & ~size_t(7); }

constexpr uint32_t kRecordSize = 1024;
constexpr uint32_t kClusterSize = 4096;
constexpr uint32_t kBlockSize = 4096;  // index blocks: one cluster each, so VCN = block number
constexpr uint64_t kTime = 133485408000000000ULL;  // 2024-01-01 00:00 UTC as a FILETIME
constexpr uint32_t kSecurityId = 0x100;           // a descriptor mkntfs always writes
constexpr uint64_t kRootRecord = 5;
constexpr uint32_t kFilesPerFolder = 500;
constexpr uint32_t kFoldersPerTop = 100;

uint64_t Reference(uint64_t record, uint16_t sequence) { return record | (uint64_t(sequence) << 48); }

class Image {
 public:
  explicit Image(const char* path) : fd_(open(path, O_RDWR)) {
    if (fd_ < 0) Fail(std::string("can't open ") + path);
  }
  ~Image() { close(fd_); }
  void Read(uint64_t at, void* into, size_t n) const {
    if (pread(fd_, into, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) Fail("short read");
  }
  void Write(uint64_t at, const void* from, size_t n) const {
    if (pwrite(fd_, from, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) Fail("short write");
  }

 private:
  int fd_;
};

// ---- fixups ----

void Unseal(uint8_t* block, size_t size) {
  uint16_t at = Get<uint16_t>(block + 4), count = Get<uint16_t>(block + 6);
  if (at + count * 2u > size || (count - 1u) * 512 != size) Fail("bad update sequence");
  for (uint16_t i = 1; i < count; ++i) std::memcpy(block + i * 512 - 2, block + at + i * 2, 2);
}

void Seal(uint8_t* block, size_t size) {
  uint16_t at = Get<uint16_t>(block + 4), count = Get<uint16_t>(block + 6);
  uint16_t usn = 1;
  Put<uint16_t>(block + at, usn);
  for (uint16_t i = 1; i < count && i * 512u <= size; ++i) {
    std::memcpy(block + at + i * 2, block + i * 512 - 2, 2);
    Put<uint16_t>(block + i * 512 - 2, usn);
  }
}

// ---- runs ----

struct Run {
  uint64_t lcn;  // ~0: sparse
  uint64_t length;
};
constexpr uint64_t kSparse = ~0ULL;

std::vector<Run> DecodeRuns(const uint8_t* p, const uint8_t* end) {
  std::vector<Run> runs;
  int64_t lcn = 0;
  while (p < end && *p) {
    int length_size = *p & 15, offset_size = *p >> 4;
    ++p;
    if (p + length_size + offset_size > end) Fail("bad runlist");
    uint64_t length = 0;
    for (int i = 0; i < length_size; ++i) length |= uint64_t(p[i]) << (8 * i);
    p += length_size;
    if (offset_size == 0) {
      runs.push_back({kSparse, length});
      continue;
    }
    int64_t delta = 0;
    for (int i = 0; i < offset_size; ++i) delta |= int64_t(p[i]) << (8 * i);
    if (p[offset_size - 1] & 0x80) delta -= int64_t(1) << (8 * offset_size);
    p += offset_size;
    lcn += delta;
    runs.push_back({static_cast<uint64_t>(lcn), length});
  }
  return runs;
}

void PutSigned(Bytes& out, int64_t v, int& size) {
  uint8_t tmp[8];
  size = 0;
  do {
    tmp[size++] = static_cast<uint8_t>(v & 0xFF);
    v >>= 8;
  } while (!((v == 0 && !(tmp[size - 1] & 0x80)) || (v == -1 && (tmp[size - 1] & 0x80))));
  out.insert(out.end(), tmp, tmp + size);
}

Bytes EncodeRuns(const std::vector<Run>& runs) {
  Bytes out;
  int64_t lcn = 0;
  for (const Run& r : runs) {
    size_t head = out.size();
    out.push_back(0);
    int length_size = 0, offset_size = 0;
    PutSigned(out, static_cast<int64_t>(r.length), length_size);
    if (r.lcn != kSparse) {
      PutSigned(out, static_cast<int64_t>(r.lcn) - lcn, offset_size);
      lcn = static_cast<int64_t>(r.lcn);
    }
    out[head] = static_cast<uint8_t>(offset_size << 4 | length_size);
  }
  out.push_back(0);
  return out;
}

uint64_t Clusters(const std::vector<Run>& runs) {
  uint64_t n = 0;
  for (const Run& r : runs) n += r.length;
  return n;
}

// Byte `offset` of a stream laid out on `runs`, as an offset in the image.
uint64_t ImageOffset(const std::vector<Run>& runs, uint64_t offset) {
  uint64_t vcn = offset / kClusterSize;
  for (const Run& r : runs) {
    if (vcn < r.length) return (r.lcn + vcn) * kClusterSize + offset % kClusterSize;
    vcn -= r.length;
  }
  Fail("offset past the runs");
}

// ---- records ----

// Calls `each(attribute)` for every attribute of a record already unsealed.
template <typename F>
void ForEachAttribute(const uint8_t* record, F each) {
  uint32_t at = Get<uint16_t>(record + 0x14);
  while (at + 8 <= kRecordSize) {
    const uint8_t* a = record + at;
    uint32_t type = Get<uint32_t>(a), length = Get<uint32_t>(a + 4);
    if (type == 0xFFFFFFFF || length < 16 || at + length > kRecordSize) return;
    each(a);
    at += length;
  }
}

const uint8_t* FindAttribute(const uint8_t* record, uint32_t type) {
  const uint8_t* found = nullptr;
  ForEachAttribute(record, [&](const uint8_t* a) {
    if (!found && Get<uint32_t>(a) == type) found = a;
  });
  if (!found) Fail("missing attribute " + std::to_string(type));
  return found;
}

std::vector<Run> RunsOf(const uint8_t* attribute) {
  if (!attribute[8]) Fail("attribute is resident");
  uint32_t length = Get<uint32_t>(attribute + 4);
  return DecodeRuns(attribute + Get<uint16_t>(attribute + 0x20), attribute + length);
}

class RecordBuilder {
 public:
  RecordBuilder() { Clear(); }
  void Clear() {
    std::memset(buf_, 0, sizeof buf_);
    used_ = 0x38;
    next_id_ = 0;
  }
  void Resident(uint32_t type, const std::u16string& name, const uint8_t* value, size_t size, bool indexed = false) {
    size_t name_at = 0x18, value_at = Align8(name_at + name.size() * 2), length = Align8(value_at + size);
    uint8_t* a = Reserve(length);
    Put<uint32_t>(a, type);
    Put<uint32_t>(a + 4, static_cast<uint32_t>(length));
    a[9] = static_cast<uint8_t>(name.size());
    Put<uint16_t>(a + 10, static_cast<uint16_t>(name_at));
    Put<uint16_t>(a + 14, next_id_++);
    Put<uint32_t>(a + 0x10, static_cast<uint32_t>(size));
    Put<uint16_t>(a + 0x14, static_cast<uint16_t>(value_at));
    a[0x16] = indexed ? 1 : 0;
    std::memcpy(a + name_at, name.data(), name.size() * 2);
    if (size) std::memcpy(a + value_at, value, size);
  }
  void NonResident(uint32_t type, const std::u16string& name, const std::vector<Run>& runs, uint64_t size,
                   bool sparse = false) {
    Bytes pairs = EncodeRuns(runs);
    size_t header = sparse ? 0x48 : 0x40;
    size_t name_at = header, pairs_at = Align8(name_at + name.size() * 2), length = Align8(pairs_at + pairs.size());
    uint8_t* a = Reserve(length);
    uint64_t clusters = Clusters(runs), real = 0;
    for (const Run& r : runs)
      if (r.lcn != kSparse) real += r.length;
    Put<uint32_t>(a, type);
    Put<uint32_t>(a + 4, static_cast<uint32_t>(length));
    a[8] = 1;
    a[9] = static_cast<uint8_t>(name.size());
    Put<uint16_t>(a + 10, static_cast<uint16_t>(name_at));
    Put<uint16_t>(a + 12, sparse ? 0x8000 : 0);
    Put<uint16_t>(a + 14, next_id_++);
    Put<uint64_t>(a + 0x18, clusters ? clusters - 1 : 0);
    Put<uint16_t>(a + 0x20, static_cast<uint16_t>(pairs_at));
    Put<uint64_t>(a + 0x28, clusters * kClusterSize);
    Put<uint64_t>(a + 0x30, size);
    Put<uint64_t>(a + 0x38, size);
    if (sparse) Put<uint64_t>(a + 0x40, real * kClusterSize);
    std::memcpy(a + name_at, name.data(), name.size() * 2);
    std::memcpy(a + pairs_at, pairs.data(), pairs.size());
  }
  // An attribute of another record, as it stands.
  void Copy(const uint8_t* attribute) {
    uint32_t length = Get<uint32_t>(attribute + 4);
    uint8_t* a = Reserve(length);
    std::memcpy(a, attribute, length);
    Put<uint16_t>(a + 14, next_id_++);
  }
  // Seals the record into `out` (kRecordSize bytes).
  void Finish(uint64_t record, uint16_t sequence, bool folder, uint8_t* out) {
    uint8_t* end = Reserve(8);
    Put<uint32_t>(end, 0xFFFFFFFF);
    std::memcpy(buf_, "FILE", 4);
    Put<uint16_t>(buf_ + 4, 0x30);
    Put<uint16_t>(buf_ + 6, kRecordSize / 512 + 1);
    Put<uint16_t>(buf_ + 0x10, sequence);
    Put<uint16_t>(buf_ + 0x12, 1);
    Put<uint16_t>(buf_ + 0x14, 0x38);
    Put<uint16_t>(buf_ + 0x16, folder ? 3 : 1);
    Put<uint32_t>(buf_ + 0x18, static_cast<uint32_t>(used_));
    Put<uint32_t>(buf_ + 0x1C, kRecordSize);
    Put<uint16_t>(buf_ + 0x28, next_id_);
    Put<uint32_t>(buf_ + 0x2C, static_cast<uint32_t>(record));
    std::memcpy(out, buf_, kRecordSize);
    Seal(out, kRecordSize);
    Clear();
  }

 private:
  uint8_t* Reserve(size_t n) {
    if (used_ + n > kRecordSize) Fail("record overflows");
    uint8_t* p = buf_ + used_;
    used_ += n;
    return p;
  }
  uint8_t buf_[kRecordSize];
  size_t used_;
  uint16_t next_id_;
};

Bytes StandardInformation(uint32_t attributes) {
  Bytes v(72, 0);
  for (int i = 0; i < 4; ++i) Put<uint64_t>(v.data() + i * 8, kTime);
  Put<uint32_t>(v.data() + 0x20, attributes);
  Put<uint32_t>(v.data() + 0x34, kSecurityId);
  return v;
}

Bytes FileName(uint64_t parent, const std::u16string& name, uint64_t allocated, uint64_t size, uint32_t attributes) {
  Bytes v(0x42 + name.size() * 2, 0);
  Put<uint64_t>(v.data(), parent);
  for (int i = 0; i < 4; ++i) Put<uint64_t>(v.data() + 8 + i * 8, kTime);
  Put<uint64_t>(v.data() + 0x28, allocated);
  Put<uint64_t>(v.data() + 0x30, size);
  Put<uint32_t>(v.data() + 0x38, attributes);
  v[0x40] = static_cast<uint8_t>(name.size());
  v[0x41] = 0;  // POSIX namespace, as ntfs-3g names files
  std::memcpy(v.data() + 0x42, name.data(), name.size() * 2);
  return v;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// ---- folder indexes ----

// One index entry without its child pointer; `child` is the VCN of the block holding the entries
// below it, or -1.
struct Item {
  Bytes entry;
  int64_t child = -1;
};

Item IndexEntry(uint64_t reference, const Bytes& file_name) {
  Item item;
  item.entry.assign(Align8(16 + file_name.size()), 0);
  Put<uint64_t>(item.entry.data(), reference);
  Put<uint16_t>(item.entry.data() + 8, static_cast<uint16_t>(item.entry.size()));
  Put<uint16_t>(item.entry.data() + 10, static_cast<uint16_t>(file_name.size()));
  std::memcpy(item.entry.data() + 16, file_name.data(), file_name.size());
  return item;
}

size_t NodeBytes(const std::vector<Item>& items, size_t first, size_t count, int64_t end_child) {
  size_t n = end_child >= 0 ? 24 : 16;
  for (size_t i = first; i < first + count; ++i) n += items[i].entry.size() + (items[i].child >= 0 ? 8 : 0);
  return n;
}

void AppendEntries(Bytes& out, const std::vector<Item>& items, size_t first, size_t count, int64_t end_child) {
  auto add = [&out](const Bytes& entry, int64_t child, uint16_t flags) {
    size_t at = out.size();
    out.insert(out.end(), entry.begin(), entry.end());
    if (child >= 0) {
      out.resize(out.size() + 8);
      Put<uint64_t>(out.data() + out.size() - 8, static_cast<uint64_t>(child));
      flags |= 1;
    }
    Put<uint16_t>(out.data() + at + 8, static_cast<uint16_t>(out.size() - at));
    Put<uint16_t>(out.data() + at + 12, flags);
  };
  for (size_t i = first; i < first + count; ++i) add(items[i].entry, items[i].child, 0);
  add(Bytes(16, 0), end_child, 2);
}

struct FolderIndex {
  Bytes root_entries;  // with the end entry
  bool large = false;
  std::vector<Bytes> blocks;  // unsealed INDX blocks; VCN = position
};

Bytes IndexBlock(uint64_t vcn, const std::vector<Item>& items, size_t first, size_t count, int64_t end_child) {
  Bytes block(kBlockSize, 0);
  std::memcpy(block.data(), "INDX", 4);
  Put<uint16_t>(block.data() + 4, 0x28);
  Put<uint16_t>(block.data() + 6, kBlockSize / 512 + 1);
  Put<uint64_t>(block.data() + 0x10, vcn);
  Bytes entries;
  AppendEntries(entries, items, first, count, end_child);
  if (0x40 + entries.size() > kBlockSize) Fail("index block overflows");
  std::memcpy(block.data() + 0x40, entries.data(), entries.size());
  Put<uint32_t>(block.data() + 0x18, 0x28);
  Put<uint32_t>(block.data() + 0x1C, static_cast<uint32_t>(0x28 + entries.size()));
  Put<uint32_t>(block.data() + 0x20, kBlockSize - 0x18);
  block[0x24] = 0;
  for (size_t i = first; i < first + count && !block[0x24]; ++i) block[0x24] = items[i].child >= 0;
  if (end_child >= 0) block[0x24] = 1;
  return block;
}

// Entries sorted by name; a B-tree loaded bottom up, each level split evenly into blocks, each
// split's separator moved up a level, until a level fits in the record.
FolderIndex BuildIndex(std::vector<Item> level, size_t root_room) {
  FolderIndex index;
  int64_t tail = -1;
  while (NodeBytes(level, 0, level.size(), tail) > root_room) {
    index.large = true;
    size_t n = level.size();
    size_t room = kBlockSize - 0x40;
    size_t k = std::max<size_t>(1, NodeBytes(level, 0, n, tail) * 10 / (room * 8) + 1);
    for (;; ++k) {
      if (n < 2 * k - 1) Fail("index too small to split");
      size_t per = (n - (k - 1)) / k, extra = (n - (k - 1)) % k, at = 0;
      bool fits = true;
      for (size_t j = 0; j < k && fits; ++j) {
        size_t count = per + (j < extra);
        int64_t end_child = j + 1 < k ? level[at + count].child : tail;
        fits = NodeBytes(level, at, count, end_child) <= room;
        at += count + 1;
      }
      if (fits) break;
    }
    size_t per = (n - (k - 1)) / k, extra = (n - (k - 1)) % k, at = 0;
    std::vector<Item> up;
    for (size_t j = 0; j < k; ++j) {
      size_t count = per + (j < extra);
      int64_t end_child = j + 1 < k ? level[at + count].child : tail;
      uint64_t vcn = index.blocks.size();
      index.blocks.push_back(IndexBlock(vcn, level, at, count, end_child));
      if (j + 1 < k) {
        up.push_back(std::move(level[at + count]));
        up.back().child = static_cast<int64_t>(vcn);
      }
      tail = static_cast<int64_t>(vcn);
      at += count + 1;
    }
    level = std::move(up);
  }
  AppendEntries(index.root_entries, level, 0, level.size(), tail);
  return index;
}

Bytes IndexRoot(const FolderIndex& index) {
  Bytes v(0x20 + index.root_entries.size(), 0);
  Put<uint32_t>(v.data(), 0x30);
  Put<uint32_t>(v.data() + 4, 1);  // by file name
  Put<uint32_t>(v.data() + 8, kBlockSize);
  v[12] = kBlockSize / kClusterSize;
  Put<uint32_t>(v.data() + 0x10, 0x10);
  Put<uint32_t>(v.data() + 0x14, static_cast<uint32_t>(0x10 + index.root_entries.size()));
  Put<uint32_t>(v.data() + 0x18, static_cast<uint32_t>(0x10 + index.root_entries.size()));
  v[0x1C] = index.large ? 1 : 0;
  std::memcpy(v.data() + 0x20, index.root_entries.data(), index.root_entries.size());
  return v;
}

// ---- the volume ----

class ClusterMap {
 public:
  ClusterMap(Bytes bits, uint64_t clusters, uint64_t from) : bits_(std::move(bits)), clusters_(clusters), cursor_(from) {}
  // `n` clusters, in as few runs as the free space allows, taken from the cursor on.
  std::vector<Run> Take(uint64_t n) {
    std::vector<Run> runs;
    while (n > 0) {
      while (cursor_ < clusters_ && Used(cursor_)) ++cursor_;
      if (cursor_ >= clusters_) Fail("the volume is full");
      uint64_t start = cursor_;
      while (cursor_ < clusters_ && !Used(cursor_) && cursor_ - start < n) Mark(cursor_++);
      if (!runs.empty() && runs.back().lcn + runs.back().length == start) runs.back().length += cursor_ - start;
      else runs.push_back({start, cursor_ - start});
      n -= cursor_ - start;
    }
    return runs;
  }
  const Bytes& bits() const { return bits_; }

 private:
  bool Used(uint64_t c) const { return bits_[c / 8] >> (c % 8) & 1; }
  void Mark(uint64_t c) { bits_[c / 8] |= static_cast<uint8_t>(1 << (c % 8)); }
  Bytes bits_;
  uint64_t clusters_, cursor_;
};

struct Layout {
  uint64_t first = 0;  // first record of ours
  uint64_t tops = 0, leaves = 0, files = 0;
  bool folders_last = false;
  uint64_t Total() const { return first + tops + leaves + files; }
  // Record numbers: parents first, or files first with --folders-last.
  uint64_t TopRecord(uint64_t i) const { return first + (folders_last ? files + leaves : 0) + i; }
  uint64_t LeafRecord(uint64_t i) const { return first + (folders_last ? files : tops) + i; }
  uint64_t FileRecord(uint64_t i) const { return first + (folders_last ? 0 : tops + leaves) + i; }
};

std::string Numbered(char prefix, uint64_t n, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%c%0*llu", prefix, width, static_cast<unsigned long long>(n));
  return text;
}
std::string TopName(uint64_t i) { return Numbered('t', i, 4); }
std::string LeafName(uint64_t i) { return Numbered('d', i, 6); }
std::string FileLabel(uint64_t i) { return Numbered('f', i, 8) + ".dat"; }

bool HasStream(uint64_t file) { return file % 50 == 3; }
bool HasBlob(uint64_t file) { return file % 1000 == 3; }
bool SparseData(uint64_t file) { return file % 1000 == 7; }
constexpr uint64_t kBlobSize = 65536;
constexpr uint64_t kSparseSize = 1 << 20;

// The contents of the "s0" streams, in turn: a zone record, the start of a program, a PDF, text.
std::string_view StreamText(uint64_t file) {
  using namespace std::string_view_literals;
  static constexpr std::string_view texts[] = {"[ZoneTransfer]\r\nZoneId=3\r\n"sv, "MZ\x90\0\3\0\0\0\4\0\0\0\xff\xff"sv,
                                               "%PDF-1.4\n%hidden"sv, "plain notes kept aside\n"sv};
  return texts[file / 50 % 4];
}

std::string DataText(uint64_t file) { return "data " + std::to_string(file) + "\n"; }

// What a file's $FILE_NAME says of its unnamed stream.
void DataSizes(uint64_t file, uint64_t& allocated, uint64_t& size) {
  if (SparseData(file)) {
    allocated = kSparseSize;
    size = kSparseSize;
  } else {
    allocated = Align8(DataText(file).size());
    size = DataText(file).size();
  }
}

class Generator {
 public:
  Generator(const char* path, uint64_t records, bool folders_last) : image_(path) {
    ReadTemplate();
    layout_.folders_last = folders_last;
    Plan(records);
  }
  void Fill();
  uint64_t planted() const { return planted_; }
  const Layout& layout() const { return layout_; }

 private:
  void ReadTemplate();
  void Plan(uint64_t records);
  Bytes ReadRecord(uint64_t record) const {
    Bytes r(kRecordSize);
    image_.Read(ImageOffset(template_mft_, record * kRecordSize), r.data(), r.size());
    Unseal(r.data(), r.size());
    return r;
  }
  void WriteFolder(uint64_t record, const Bytes& file_name, std::vector<Item> children, const uint8_t* copied,
                   bool is_root, uint8_t* out);
  void WriteFile(uint64_t file, uint64_t parent, uint8_t* out);
  std::vector<Item> LeafChildren(uint64_t leaf) const;
  std::vector<Item> TopChildren(uint64_t top) const;
  void PutRecord(uint64_t record, const uint8_t* sealed);
  void FlushRecords();

  Image image_;
  uint64_t clusters_ = 0;
  uint64_t mftmirr_lcn_ = 0;
  std::vector<Run> template_mft_;
  uint64_t template_records_ = 0;
  Bytes template_mft_bitmap_;
  std::vector<Run> bitmap_runs_;  // of $Bitmap's data
  Bytes cluster_bits_;
  std::vector<Item> root_items_;  // the entries mkntfs put in the root
  Layout layout_;
  std::vector<Run> mft_runs_;
  ClusterMap* map_ = nullptr;
  uint64_t planted_ = 0;
  // Records go out in order through a buffer of whole clusters.
  Bytes pending_;
  uint64_t pending_first_ = 0;
};

void Generator::ReadTemplate() {
  uint8_t boot[512];
  image_.Read(0, boot, sizeof boot);
  if (std::memcmp(boot + 3, "NTFS    ", 8) != 0) Fail("not an NTFS image");
  if (Get<uint16_t>(boot + 0x0B) * boot[0x0D] != kClusterSize || static_cast<int8_t>(boot[0x40]) != -10)
    Fail("format it with 4096-byte clusters and 1024-byte records");
  clusters_ = Get<uint64_t>(boot + 0x28) / boot[0x0D];
  uint64_t mft_lcn = Get<uint64_t>(boot + 0x30);
  mftmirr_lcn_ = Get<uint64_t>(boot + 0x38);
  template_mft_ = {{mft_lcn, 1}};
  Bytes mft = ReadRecord(0);
  template_mft_ = RunsOf(FindAttribute(mft.data(), 0x80));
  template_records_ = Get<uint64_t>(FindAttribute(mft.data(), 0x80) + 0x30) / kRecordSize;
  auto bitmap_runs = RunsOf(FindAttribute(mft.data(), 0xB0));
  template_mft_bitmap_.resize(8);
  image_.Read(bitmap_runs[0].lcn * kClusterSize, template_mft_bitmap_.data(), 8);

  Bytes bitmap_record = ReadRecord(6);
  bitmap_runs_ = RunsOf(FindAttribute(bitmap_record.data(), 0x80));
  cluster_bits_.resize(Clusters(bitmap_runs_) * kClusterSize);
  uint64_t at = 0;
  for (const Run& r : bitmap_runs_) {
    image_.Read(r.lcn * kClusterSize, cluster_bits_.data() + at, r.length * kClusterSize);
    at += r.length * kClusterSize;
  }

  // The root's entries, from its index root and its blocks.
  Bytes root = ReadRecord(kRootRecord);
  auto take_entries = [this](const uint8_t* p, const uint8_t* end) {
    while (p + 16 <= end) {
      uint16_t length = Get<uint16_t>(p + 8), flags = Get<uint16_t>(p + 12);
      if (flags & 2) return;
      if (length < 16 || p + length > end) Fail("bad root entry");
      Item item;
      item.entry.assign(p, p + length - (flags & 1 ? 8 : 0));
      Put<uint16_t>(item.entry.data() + 12, 0);
      Put<uint16_t>(item.entry.data() + 8, static_cast<uint16_t>(item.entry.size()));
      root_items_.push_back(std::move(item));
      p += length;
    }
  };
  const uint8_t* index_root = FindAttribute(root.data(), 0x90);
  const uint8_t* value = index_root + Get<uint16_t>(index_root + 0x14);
  take_entries(value + 0x10 + Get<uint32_t>(value + 0x10), value + 0x10 + Get<uint32_t>(value + 0x14));
  if (value[0x1C] & 1) {
    for (const Run& r : RunsOf(FindAttribute(root.data(), 0xA0))) {
      for (uint64_t c = 0; c < r.length; ++c) {
        Bytes block(kBlockSize);
        image_.Read((r.lcn + c) * kClusterSize, block.data(), block.size());
        Unseal(block.data(), block.size());
        take_entries(block.data() + 0x18 + Get<uint32_t>(block.data() + 0x18),
                     block.data() + 0x18 + Get<uint32_t>(block.data() + 0x1C));
      }
    }
  }
  // Sorted by upcased name: the system files' names and ours are plain ASCII.
  auto key = [](const Item& item) {
    const uint8_t* fn = item.entry.data() + 16;
    std::string name;
    for (int i = 0; i < fn[0x40]; ++i) name += static_cast<char>(std::toupper(fn[0x42 + 2 * i]));
    return name;
  };
  std::sort(root_items_.begin(), root_items_.end(), [&key](const Item& a, const Item& b) { return key(a) < key(b); });
}

void Generator::Plan(uint64_t records) {
  layout_.first = template_records_;
  if (records < layout_.first + 3) Fail("ask for at least " + std::to_string(layout_.first + 3) + " records");
  uint64_t ours = records - layout_.first;
  uint64_t files = ours;
  for (int i = 0; i < 4; ++i) {
    uint64_t leaves = (files + kFilesPerFolder - 1) / kFilesPerFolder;
    uint64_t tops = (leaves + kFoldersPerTop - 1) / kFoldersPerTop;
    files = ours - leaves - tops;
  }
  layout_.leaves = (files + kFilesPerFolder - 1) / kFilesPerFolder;
  layout_.tops = (layout_.leaves + kFoldersPerTop - 1) / kFoldersPerTop;
  layout_.files = ours - layout_.leaves - layout_.tops;
}

std::vector<Item> Generator::LeafChildren(uint64_t leaf) const {
  std::vector<Item> items;
  uint64_t first = leaf * kFilesPerFolder, last = std::min(layout_.files, first + kFilesPerFolder);
  uint64_t parent = Reference(layout_.LeafRecord(leaf), 1);
  for (uint64_t f = first; f < last; ++f) {
    uint64_t allocated, size;
    DataSizes(f, allocated, size);
    uint32_t attributes = 0x20 | (SparseData(f) || HasBlob(f) ? 0x200 : 0);
    items.push_back(IndexEntry(Reference(layout_.FileRecord(f), 1), FileName(parent, Wide(FileLabel(f)), allocated, size, attributes)));
  }
  return items;
}

std::vector<Item> Generator::TopChildren(uint64_t top) const {
  std::vector<Item> items;
  uint64_t first = top * kFoldersPerTop, last = std::min(layout_.leaves, first + kFoldersPerTop);
  uint64_t parent = Reference(layout_.TopRecord(top), 1);
  for (uint64_t d = first; d < last; ++d)
    items.push_back(IndexEntry(Reference(layout_.LeafRecord(d), 1), FileName(parent, Wide(LeafName(d)), 0, 0, 0x10000000)));
  return items;
}

void Generator::WriteFolder(uint64_t record, const Bytes& file_name, std::vector<Item> children, const uint8_t* copied,
                            bool is_root, uint8_t* out) {
  // Room in the record for the root of the index, after the attributes before it and with room for
  // the index's allocation (a few runs) and bitmap after it.
  size_t before = 0x60 + Align8(0x18 + file_name.size());
  if (is_root) {
    before = 0;
    ForEachAttribute(copied, [&before](const uint8_t* a) {
      if (Get<uint32_t>(a) < 0x90) before += Get<uint32_t>(a + 4);
    });
  }
  size_t room = kRecordSize - 0x38 - before - 0x40 - 0x68 - 0x28 - 8;
  FolderIndex index = BuildIndex(std::move(children), room);
  RecordBuilder b;
  if (is_root) {
    ForEachAttribute(copied, [&b](const uint8_t* a) {
      uint32_t type = Get<uint32_t>(a);
      if (type < 0x90) b.Copy(a);
    });
  } else {
    Bytes si = StandardInformation(0);
    b.Resident(0x10, u"", si.data(), si.size());
    b.Resident(0x30, u"", file_name.data(), file_name.size(), true);
  }
  Bytes root = IndexRoot(index);
  b.Resident(0x90, u"$I30", root.data(), root.size());
  if (index.large) {
    std::vector<Run> runs = map_->Take(index.blocks.size());
    for (size_t vcn = 0; vcn < index.blocks.size(); ++vcn) {
      Seal(index.blocks[vcn].data(), kBlockSize);
      image_.Write(ImageOffset(runs, vcn * kBlockSize), index.blocks[vcn].data(), kBlockSize);
    }
    b.NonResident(0xA0, u"$I30", runs, index.blocks.size() * kBlockSize);
    Bytes bits(Align8((index.blocks.size() + 7) / 8), 0);
    for (size_t i = 0; i < index.blocks.size(); ++i) bits[i / 8] |= static_cast<uint8_t>(1 << (i % 8));
    b.Resident(0xB0, u"$I30", bits.data(), bits.size());
  }
  b.Finish(record, is_root ? Get<uint16_t>(copied + 0x10) : 1, true, out);
}

void Generator::WriteFile(uint64_t file, uint64_t parent, uint8_t* out) {
  RecordBuilder b;
  bool sparse = SparseData(file) || HasBlob(file);
  Bytes si = StandardInformation(0x20 | (sparse ? 0x200 : 0));
  b.Resident(0x10, u"", si.data(), si.size());
  uint64_t allocated, size;
  DataSizes(file, allocated, size);
  Bytes fn = FileName(parent, Wide(FileLabel(file)), allocated, size, 0x20 | (sparse ? 0x200 : 0));
  b.Resident(0x30, u"", fn.data(), fn.size(), true);
  if (SparseData(file)) {
    b.NonResident(0x80, u"", {{kSparse, kSparseSize / kClusterSize}}, kSparseSize, true);
  } else {
    std::string text = DataText(file);
    b.Resident(0x80, u"", reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  if (HasBlob(file)) {
    std::vector<Run> runs = map_->Take(1);
    Bytes data(kClusterSize, 0);
    std::string head = "blob of file " + std::to_string(file) + "\n";
    std::memcpy(data.data(), head.data(), head.size());
    image_.Write(runs[0].lcn * kClusterSize, data.data(), data.size());
    runs.push_back({kSparse, kBlobSize / kClusterSize - 1});
    b.NonResident(0x80, u"blob", runs, kBlobSize, true);
    ++planted_;
  }
  if (HasStream(file)) {
    std::string_view text = StreamText(file);
    b.Resident(0x80, u"s0", reinterpret_cast<const uint8_t*>(text.data()), text.size());
    ++planted_;
  }
  b.Finish(layout_.FileRecord(file), 1, false, out);
}

void Generator::PutRecord(uint64_t record, const uint8_t* sealed) {
  if (pending_.empty()) pending_first_ = record;
  if (record != pending_first_ + pending_.size() / kRecordSize) Fail("records out of order");
  pending_.insert(pending_.end(), sealed, sealed + kRecordSize);
  if (pending_.size() >= (8u << 20)) FlushRecords();
}

void Generator::FlushRecords() {
  uint64_t offset = pending_first_ * kRecordSize, done = 0;
  while (done < pending_.size()) {
    uint64_t at = ImageOffset(mft_runs_, offset + done);
    // As far as the run the offset falls in goes on.
    uint64_t vcn = (offset + done) / kClusterSize, room = 0;
    for (const Run& r : mft_runs_) {
      if (vcn < r.length) {
        room = (r.length - vcn) * kClusterSize - (offset + done) % kClusterSize;
        break;
      }
      vcn -= r.length;
    }
    uint64_t n = std::min<uint64_t>(room, pending_.size() - done);
    image_.Write(at, pending_.data() + done, n);
    done += n;
  }
  pending_.clear();
}

void Generator::Fill() {
  uint64_t total = layout_.Total();
  uint64_t mft_clusters = (total * kRecordSize + kClusterSize - 1) / kClusterSize;
  uint64_t template_clusters = Clusters(template_mft_);
  // The $MFT grows from its own end when it can, so it stays one run.
  ClusterMap map(cluster_bits_, clusters_, template_mft_.back().lcn + template_mft_.back().length);
  map_ = &map;
  mft_runs_ = template_mft_;
  if (mft_clusters > template_clusters)
    for (const Run& r : map.Take(mft_clusters - template_clusters)) {
      if (mft_runs_.back().lcn + mft_runs_.back().length == r.lcn) mft_runs_.back().length += r.length;
      else mft_runs_.push_back(r);
    }
  uint64_t bitmap_bytes = Align8((total + 7) / 8);
  std::vector<Run> mft_bitmap_runs = map.Take((bitmap_bytes + kClusterSize - 1) / kClusterSize);

  Bytes record(kRecordSize);
  Bytes root_template = ReadRecord(kRootRecord);
  // Our records, in record order.
  for (uint64_t r = layout_.first; r < total; ++r) {
    const Layout& l = layout_;
    if (r >= l.TopRecord(0) && r < l.TopRecord(0) + l.tops) {
      uint64_t top = r - l.TopRecord(0);
      Bytes fn = FileName(Reference(kRootRecord, kRootRecord), Wide(TopName(top)), 0, 0, 0x10000000);
      WriteFolder(r, fn, TopChildren(top), nullptr, false, record.data());
    } else if (r >= l.LeafRecord(0) && r < l.LeafRecord(0) + l.leaves) {
      uint64_t leaf = r - l.LeafRecord(0);
      uint64_t top = leaf / kFoldersPerTop;
      Bytes fn = FileName(Reference(l.TopRecord(top), 1), Wide(LeafName(leaf)), 0, 0, 0x10000000);
      WriteFolder(r, fn, LeafChildren(leaf), nullptr, false, record.data());
    } else {
      uint64_t file = r - l.FileRecord(0);
      WriteFile(file, Reference(l.LeafRecord(file / kFilesPerFolder), 1), record.data());
    }
    PutRecord(r, record.data());
  }
  FlushRecords();

  // The root, with the system files' entries and our top folders.
  std::vector<Item> root_items = root_items_;
  for (uint64_t t = 0; t < layout_.tops; ++t)
    root_items.push_back(IndexEntry(Reference(layout_.TopRecord(t), 1),
                                    FileName(Reference(kRootRecord, kRootRecord), Wide(TopName(t)), 0, 0, 0x10000000)));
  WriteFolder(kRootRecord, {}, root_items, root_template.data(), true, record.data());
  image_.Write(ImageOffset(mft_runs_, kRootRecord * kRecordSize), record.data(), kRecordSize);

  // The $MFT's own record: its data and bitmap grown.
  Bytes mft = ReadRecord(0);
  RecordBuilder b;
  ForEachAttribute(mft.data(), [&b](const uint8_t* a) {
    if (Get<uint32_t>(a) < 0x80) b.Copy(a);
  });
  b.NonResident(0x80, u"", mft_runs_, total * kRecordSize);
  b.NonResident(0xB0, u"", mft_bitmap_runs, bitmap_bytes);
  b.Finish(0, Get<uint16_t>(mft.data() + 0x10), false, record.data());
  image_.Write(ImageOffset(mft_runs_, 0), record.data(), kRecordSize);

  Bytes mft_bits(Clusters(mft_bitmap_runs) * kClusterSize, 0);
  for (uint64_t r = 0; r < total; ++r)
    if (r >= layout_.first || (template_mft_bitmap_[r / 8] >> (r % 8) & 1)) mft_bits[r / 8] |= static_cast<uint8_t>(1 << (r % 8));
  image_.Write(mft_bitmap_runs[0].lcn * kClusterSize, mft_bits.data(), mft_bits.size());
  if (mft_bitmap_runs.size() != 1) Fail("the $MFT bitmap is fragmented");

  // The mirror holds the first records as they now are.
  Bytes first(kClusterSize);
  image_.Read(ImageOffset(mft_runs_, 0), first.data(), first.size());
  image_.Write(mftmirr_lcn_ * kClusterSize, first.data(), first.size());

  uint64_t at = 0;
  for (const Run& r : bitmap_runs_) {
    image_.Write(r.lcn * kClusterSize, map.bits().data() + at, r.length * kClusterSize);
    at += r.length * kClusterSize;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Fail("usage: make_scale_volume IMAGE RECORDS [--folders-last]");
  bool folders_last = argc > 3 && std::strcmp(argv[3], "--folders-last") == 0;
  Generator g(argv[1], std::strtoull(argv[2], nullptr, 10), folders_last);
  g.Fill();
  const Layout& l = g.layout();
  std::printf("records: %llu, folders: %llu, files: %llu, planted streams: %llu\n",
              static_cast<unsigned long long>(l.Total()), static_cast<unsigned long long>(l.tops + l.leaves),
              static_cast<unsigned long long>(l.files), static_cast<unsigned long long>(g.planted()));
  return 0;
}
