// NTFS volumes read directly through libntfs-3g. The volume stays mounted read-only while the
// source lives; every library call for it runs under the source's one lock.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <unordered_map>

#include "ntfs/mft_record.h"
#include "ntfs/copied_mft.h"
#include "ntfs/ntfs_image.h"
#include "ntfs/ntfs3g_volume.h"
#include "ntfs/ntfs_record_stream.h"
#include "ntfs/ntfs_salvage.h"
#include "platform/mounts.h"
#include "platform/random_access_file.h"
#include "platform/system.h"

namespace tessivar {

namespace {

using ntfs3g::Explain;
using ntfs3g::Volume;

void SetError(OpError* error, int code, const std::string& message) {
  if (error) *error = {code ? code : EIO, message};
}

// A stream name as the image scan printed it, back to the units stored on disk.
std::vector<ntfschar> ToNtfsName(const std::string& text) {
  std::u16string units = ImageStreamNameUnits(text);
  std::vector<ntfschar> name(units.size());
  for (size_t i = 0; i < units.size(); ++i) name[i] = cpu_to_le16(static_cast<u16>(units[i]));
  return name;
}

// `units` UTF-16LE code units at `at`, which need not be aligned.
std::u16string UnitsOf(const void* at, size_t units) {
  auto* bytes = static_cast<const u8*>(at);
  std::u16string text(units, u'\0');
  for (size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return text;
}

uint64_t DeviceSize(const std::string& path) {
  std::unique_ptr<RandomAccessFile> file = OpenRandomAccessFile(path, false);
  return file ? file->Size() : 0;
}

// The path with links resolved, or as it is when it can't be.
std::string ResolvedPath(const std::string& path) {
  std::string real = RealPath(path);
  return real.empty() ? path : real;
}

// True when the kernel has the image mounted, directly or through a loop device.
bool MountedElsewhere(const std::string& image) {
  std::string target = ResolvedPath(image);
  for (const auto& m : ReadMountTable()) {
    if (m.source.empty() || m.source[0] != '/') continue;
    if (ResolvedPath(m.source) == target) return true;
    auto loop = ReadLoopFacts(m.source);
    if (loop && !loop->backing_file.empty() && ResolvedPath(loop->backing_file) == target) return true;
  }
  return false;
}

// Where the $MFT's initialized bytes lie on the volume, in the order of its clusters; runs not
// mapped or not allocated end the list.
// The most of a stream's first bytes decoded ahead: the rest is read as it is asked for.
constexpr uint64_t kSoonBytes = 256 << 10;

std::vector<ByteSpan> MftSpans(ntfs_volume* vol) {
  std::vector<ByteSpan> spans;
  const runlist_element* rl = vol->mft_na->rl;
  s64 bytes = std::min(vol->mft_na->initialized_size, vol->mft_na->data_size);
  uint64_t cluster = vol->cluster_size;
  for (; rl && rl->length > 0 && bytes > 0; ++rl) {
    if (rl->lcn < 0 || rl->vcn < 0 || cluster == 0) break;
    uint64_t most = UINT64_MAX / cluster;  // a hostile run list may name clusters past any disk
    if (uint64_t(rl->lcn) > most || uint64_t(rl->vcn) > most || uint64_t(rl->length) > most) break;
    uint64_t from = uint64_t(rl->vcn) * cluster;
    if (from >= uint64_t(bytes)) break;
    uint64_t length = std::min(uint64_t(rl->length) * cluster, uint64_t(bytes) - from);
    spans.push_back({uint64_t(rl->lcn) * cluster, length});
  }
  return spans;
}

ImageRecordFacts FactsOf(ntfs_inode* ni) {
  ImageRecordFacts facts;
  facts.reference = MK_MREF(ni->mft_no, le16_to_cpu(ni->mrec->sequence_number));
  facts.is_folder = (ni->mrec->flags & MFT_RECORD_IS_DIRECTORY) != 0;
  auto unix_time = [](ntfs_time t) { return FiletimeToUnix(static_cast<uint64_t>(sle64_to_cpu(t))); };
  auto ticks = [](ntfs_time t) { return static_cast<uint32_t>(static_cast<uint64_t>(sle64_to_cpu(t)) % 10000000ULL); };
  facts.creation_time = unix_time(ni->creation_time);
  facts.modification_time = unix_time(ni->last_data_change_time);
  facts.access_time = unix_time(ni->last_access_time);
  facts.change_time = unix_time(ni->last_mft_change_time);
  facts.creation_ticks = ticks(ni->creation_time);
  facts.modification_ticks = ticks(ni->last_data_change_time);
  facts.access_ticks = ticks(ni->last_access_time);
  facts.change_ticks = ticks(ni->last_mft_change_time);
  return facts;
}

// The named $DATA attributes (first extents), in the order the volume keeps them; through the
// attribute list when there is one.
bool ListNamedData(ntfs_inode* ni, std::vector<ImageNamedData>& streams) {
  ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, nullptr);
  if (!ctx) return false;
  while (ntfs_attr_lookup(AT_DATA, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx) == 0) {
    const ATTR_RECORD* a = ctx->attr;
    uint32_t name_end = uint32_t(le16_to_cpu(a->name_offset)) + 2u * a->name_length;
    if (a->name_length == 0 || name_end > le32_to_cpu(a->length)) continue;
    if (a->non_resident && sle64_to_cpu(a->lowest_vcn) != 0) continue;  // a later extent
    const u8* name = reinterpret_cast<const u8*>(a) + le16_to_cpu(a->name_offset);
    int64_t size = a->non_resident ? sle64_to_cpu(a->data_size) : int64_t(le32_to_cpu(a->value_length));
    streams.push_back({UnitsOf(name, a->name_length), size >= 0 ? size : -1});
  }
  bool ok = errno == ENOENT;
  ntfs_attr_put_search_ctx(ctx);
  return ok;
}

bool ListNamedData(ntfs_inode* ni, std::vector<ListedStream>& streams) {
  std::vector<ImageNamedData> found;
  if (!ListNamedData(ni, found)) return false;
  for (const auto& s : found) streams.push_back({ImageStreamNameText(s.name), s.size});
  return true;
}

// The first name that is not a DOS alias, else the alias, as the scan picks it from a record.
bool PrimaryName(ntfs_inode* ni, ImageSpreadRecord& out) {
  ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, nullptr);
  if (!ctx) return false;
  while (ntfs_attr_lookup(AT_FILE_NAME, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx) == 0) {
    const ATTR_RECORD* a = ctx->attr;
    if (a->non_resident) continue;
    uint32_t length = le32_to_cpu(a->length), size = le32_to_cpu(a->value_length);
    uint32_t offset = le16_to_cpu(a->value_offset);
    if (uint64_t(offset) + size > length || size < sizeof(FILE_NAME_ATTR)) continue;
    auto* fn = reinterpret_cast<const FILE_NAME_ATTR*>(reinterpret_cast<const u8*>(a) + offset);
    if (sizeof(FILE_NAME_ATTR) + 2u * fn->file_name_length > size) continue;
    bool dos = fn->file_name_type == FILE_NAME_DOS;
    if (out.has_name && dos) continue;
    out.has_name = true;
    out.parent_reference = le64_to_cpu(fn->parent_directory);
    out.name = UnitsOf(reinterpret_cast<const u8*>(fn) + offsetof(FILE_NAME_ATTR, file_name), fn->file_name_length);
    if (!dos) break;
  }
  bool ok = out.has_name || errno == ENOENT;
  ntfs_attr_put_search_ctx(ctx);
  return ok;
}

int CollectFolderEntry(void* entries, const ntfschar* name, const int units, const int name_type, const s64,
                       const MFT_REF reference, const unsigned type) {
  if (name_type == FILE_NAME_DOS) return 0;
  std::u16string text = UnitsOf(name, size_t(units));
  if (text == u"." || text == u"..") return 0;
  static_cast<std::vector<ImageFolderEntry>*>(entries)->push_back({text, reference, type == NTFS_DT_DIR});
  return 0;
}

// "" is the unnamed main stream.
ntfs_attr* OpenData(ntfs_inode* ni, const std::string& name) {
  if (name.empty()) return ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
  std::vector<ntfschar> uname = ToNtfsName(name);
  if (uname.size() > 255) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  return ntfs_attr_open(ni, AT_DATA, uname.data(), static_cast<u32>(uname.size()));
}

class ImageStreamReader final : public StreamReader {
 public:
  ImageStreamReader(std::shared_ptr<Volume> volume, ntfs_inode* ni, ntfs_attr* na)
      : volume_(std::move(volume)), ni_(ni), na_(na) {}
  ~ImageStreamReader() override {
    {
      std::lock_guard guard(volume_->lock());
      ntfs_attr_close(na_);
      volume_->Release(ni_);
    }
    volume_.reset();  // outside the lock: the last reference unmounts, which takes it
  }
  ssize_t Read(void* buffer, size_t count) override {
    std::lock_guard guard(volume_->lock());
    if (pos_ >= na_->data_size || count == 0) return 0;
    s64 want = static_cast<s64>(std::min<uint64_t>(count, uint64_t(na_->data_size - pos_)));
    s64 got = ntfs_attr_pread(na_, pos_, want, buffer);
    if (got < 0) return -1;
    pos_ += got;
    return static_cast<ssize_t>(got);
  }
  uint64_t SkipSparseStart() override {
    std::lock_guard guard(volume_->lock());
    if (pos_ != 0 || !NAttrNonResident(na_) || ntfs_attr_map_whole_runlist(na_) != 0 || !na_->rl) return 0;
    s64 stored = na_->data_size;  // a stream sparse all through holds nothing to read
    for (const runlist_element* rl = na_->rl; rl->length != 0; ++rl) {
      if (rl->lcn == LCN_HOLE) continue;
      if (rl->lcn >= 0) stored = std::min<s64>(stored, rl->vcn << na_->ni->vol->cluster_size_bits);
      else stored = 0;  // not mapped after all: read it whole
      break;
    }
    pos_ = std::max<s64>(stored, 0);
    return static_cast<uint64_t>(pos_);
  }

 private:
  std::shared_ptr<Volume> volume_;
  ntfs_inode* ni_;
  ntfs_attr* na_;
  s64 pos_ = 0;
};

class LibNtfsImageSource final : public NtfsImageSource {
 public:
  explicit LibNtfsImageSource(std::string path) : path_(std::move(path)), lock_(std::make_shared<std::mutex>()) {}
  // The volume in `length` bytes of `evidence` from `offset`, read through it.
  LibNtfsImageSource(std::shared_ptr<EvidenceRange> evidence, uint64_t offset, uint64_t length, int partition)
      : path_(evidence->Path()),
        lock_(std::make_shared<std::mutex>()),
        format_(evidence->Format()),
        offset_(offset),
        partition_(partition) {
    range_ = EvidenceWindow(std::move(evidence), offset, length);
  }

  // Mounts at once so that a bad image is reported when it is opened. The size is taken first:
  // closing any descriptor of the image would drop the library's lock on it.
  bool Open(std::string* error) {
    std::lock_guard guard(*lock_);
    device_size_ = range_ ? range_->Size() : DeviceSize(path_);
    return VolumeLocked(error) != nullptr;
  }

  const std::string& ImagePath() const override { return path_; }
  int Partition() const override { return partition_; }

  uint32_t MftRecordSize() override {
    std::lock_guard guard(*lock_);
    Volume* v = VolumeLocked(nullptr);
    return v ? v->get()->mft_record_size : 0;
  }

  uint64_t MftRecordCount() override {
    std::lock_guard guard(*lock_);
    Volume* v = VolumeLocked(nullptr);
    if (!v || !v->get()->mft_na || v->get()->mft_record_size == 0) return 0;
    ntfs_volume* vol = v->get();
    s64 bytes = std::min(vol->mft_na->initialized_size, vol->mft_na->data_size);
    if (bytes <= 0) return 0;
    // A damaged or hostile $MFT may claim more than the device holds.
    uint64_t room = std::min(device_size_, VolumeBytesLocked(vol));
    return std::min<uint64_t>(uint64_t(bytes), room) / vol->mft_record_size;
  }

  uint64_t VolumeBytes() override {
    std::lock_guard guard(*lock_);
    Volume* v = VolumeLocked(nullptr);
    return v ? VolumeBytesLocked(v->get()) : 0;
  }

  uint64_t DeviceBytes() override { return device_size_; }

  uint64_t ReadMftRecords(uint64_t first, uint64_t count, unsigned char* out, std::string* error) override {
    std::lock_guard guard(*lock_);
    Volume* v = VolumeLocked(error);
    if (!v || !v->get()->mft_na || count == 0) return 0;
    uint64_t size = v->get()->mft_record_size;
    if (size == 0 || first > uint64_t(INT64_MAX) / size || count > uint64_t(INT64_MAX) / size - first) {
      if (error) *error = "MFT record numbers out of range";
      return 0;
    }
    ntfs3g::ClearLibraryError();
    errno = 0;
    s64 got = ntfs_attr_pread(v->get()->mft_na, s64(first * size), s64(count * size), out);
    uint64_t whole = got > 0 ? uint64_t(got) / size : 0;
    if (whole < count && error) {
      *error = Explain("Can't read MFT record " + std::to_string(first + whole) + " of " + path_, errno);
    }
    return whole;
  }

  void WillReadMft() override {
    if (!range_) return;
    std::vector<ByteSpan> spans;
    {
      std::lock_guard guard(*lock_);
      Volume* v = VolumeLocked(nullptr);
      if (!v || !v->get()->mft_na) return;
      spans = MftSpans(v->get());
    }
    range_->WillRead(spans);
  }

  void WillReadStreamsSoon(const std::vector<MftNamedData>& streams) override {
    if (!range_ || streams.empty()) return;
    uint64_t cluster = 0;
    {
      std::lock_guard guard(*lock_);
      Volume* v = VolumeLocked(nullptr);
      if (!v) return;
      cluster = v->get()->cluster_size;
    }
    if (cluster == 0) return;
    std::vector<ByteSpan> spans;
    for (const MftNamedData& s : streams) {
      // A hostile run may name clusters past any disk; the window drops what lies past its end.
      if (s.first_lcn < 0 || s.size <= 0 || uint64_t(s.first_lcn) > UINT64_MAX / cluster) continue;
      uint64_t run = s.first_clusters > kSoonBytes / cluster ? kSoonBytes : s.first_clusters * cluster;
      spans.push_back({uint64_t(s.first_lcn) * cluster, std::min({run, uint64_t(s.size), kSoonBytes})});
    }
    range_->WillReadSoon(spans);
  }

  std::optional<std::vector<uint8_t>> ReadMftBitmap(std::string* error) override {
    uint64_t count = MftRecordCount();
    std::lock_guard guard(*lock_);
    Volume* v = VolumeLocked(error);
    if (!v) return std::nullopt;
    ntfs_attr* bitmap = v->get()->mftbmp_na;
    if (!bitmap) {
      if (error) *error = "the $MFT bitmap of " + path_ + " is missing";
      return std::nullopt;
    }
    // Only as much as the records there are: a hostile bitmap may claim more.
    uint64_t want = std::min<uint64_t>((count + 7) / 8, uint64_t(std::max<s64>(bitmap->initialized_size, 0)));
    std::vector<uint8_t> bits(want);
    ntfs3g::ClearLibraryError();
    errno = 0;
    s64 got = want ? ntfs_attr_pread(bitmap, 0, s64(want), bits.data()) : 0;
    if (got != s64(want)) {
      if (error) *error = Explain("Can't read the $MFT bitmap of " + path_, errno);
      return std::nullopt;
    }
    return bits;
  }

  std::vector<char16_t> UpcaseTable() override {
    std::lock_guard guard(*lock_);
    std::vector<char16_t> table;
    Volume* v = VolumeLocked(nullptr);
    if (!v || !v->get()->upcase) return table;
    table.resize(v->get()->upcase_len);
    for (u32 i = 0; i < v->get()->upcase_len; ++i) table[i] = le16_to_cpu(v->get()->upcase[i]);
    return table;
  }

  bool ReadSpreadRecord(uint64_t reference, ImageSpreadRecord& out, std::string* error) override {
    std::lock_guard guard(*lock_);
    out = {};
    Volume* v = VolumeLocked(error);
    if (!v) return false;
    ntfs3g::ClearLibraryError();
    ntfs_inode* ni = v->Acquire(reference);
    std::string what = "Can't follow the attribute list of MFT record " + std::to_string(MREF(reference));
    if (!ni) {
      if (error) *error = Explain(what, errno);
      return false;
    }
    if (ni->attr_list && ni->attr_list_size > 0) {
      out.list_read = true;
      for (uint64_t ref : AttributeListReferences(ni->attr_list, ni->attr_list_size, &out.list_whole)) {
        bool seen = std::find(out.list_references.begin(), out.list_references.end(), ref) != out.list_references.end();
        if (MREF(ref) != ni->mft_no && !seen) out.list_references.push_back(ref);
      }
    }
    bool ok = ListNamedData(ni, out.streams) && PrimaryName(ni, out);
    int code = errno;
    v->Release(ni);
    if (!ok && error) *error = Explain(what, code);
    return ok;
  }

  std::optional<std::vector<ImageFolderEntry>> ReadFolderIndex(uint64_t reference, std::string* error) override {
    std::lock_guard guard(*lock_);
    Volume* v = VolumeLocked(error);
    if (!v) return std::nullopt;
    ntfs3g::ClearLibraryError();
    ntfs_inode* ni = v->Acquire(reference);
    std::string what = "Can't read the index of folder record " + std::to_string(MREF(reference));
    if (!ni) {
      if (error) *error = Explain(what, errno);
      return std::nullopt;
    }
    std::vector<ImageFolderEntry> entries;
    s64 position = 0;
    bool ok = (ni->mrec->flags & MFT_RECORD_IS_DIRECTORY) && ntfs_readdir(ni, &position, &entries, CollectFolderEntry) == 0;
    int code = errno;
    v->Release(ni);
    if (!ok) {
      if (error) *error = Explain(what, code ? code : ENOTDIR);
      return std::nullopt;
    }
    return entries;
  }

  std::optional<ImageRecordFacts> ResolvePath(const std::string& path, std::string* error) override {
    std::lock_guard guard(*lock_);
    ntfs_inode* ni = AcquireLocked(path, error);
    if (!ni) return std::nullopt;
    ImageRecordFacts facts = FactsOf(ni);
    current_->Release(ni);
    return facts;
  }

  void RememberRecord(const std::string& path, const ImageRecordFacts& facts,
                      std::optional<std::vector<ListedStream>> streams) override {
    std::lock_guard guard(facts_mutex_);
    known_[path] = facts;
    if (streams) pending_[path] = std::move(*streams);
  }

  std::optional<ImageRecordFacts> RememberedFacts(const std::string& path) override {
    std::lock_guard guard(facts_mutex_);
    auto it = known_.find(path);
    if (it == known_.end()) return std::nullopt;
    return it->second;
  }

  void ForgetPendingStreams() override {
    std::lock_guard guard(facts_mutex_);
    pending_.clear();
  }

  std::unique_ptr<BackupReader> OpenRecords(const std::string& path, bool) override {
    {
      std::lock_guard guard(facts_mutex_);
      auto it = pending_.find(path);
      if (it != pending_.end()) {
        auto reader = std::make_unique<ListedStreamReader>(it->second);
        pending_.erase(it);
        return reader;
      }
    }
    std::lock_guard guard(*lock_);
    ntfs_inode* ni = AcquireLocked(path, nullptr);
    if (!ni) return nullptr;
    std::vector<ListedStream> streams;
    bool ok = ListNamedData(ni, streams);
    current_->Release(ni);
    if (!ok) return nullptr;
    return std::make_unique<ListedStreamReader>(streams);
  }

  std::unique_ptr<StreamReader> OpenStream(const std::string& base, const std::string& name,
                                           OpError* error) override {
    std::shared_ptr<Volume> volume;
    ntfs_inode* ni = nullptr;
    ntfs_attr* na = nullptr;
    {
      std::lock_guard guard(*lock_);
      std::string why;
      ni = AcquireLocked(base, &why);
      if (!ni) {
        SetError(error, errno, why);
        return nullptr;
      }
      std::vector<ntfschar> uname = ToNtfsName(name);
      if (ntfs3g::NameNeedsRecordRead(uname)) {
        auto stream = ntfs3g::OpenStreamFromRecord(current_, ni, uname);
        int code = errno;
        current_->Release(ni);
        if (!stream) SetError(error, code, Explain("Can't open the stream " + base + ":" + name, code));
        return stream ? std::move(stream->reader) : nullptr;
      }
      na = OpenData(ni, name);
      if (!na) {
        int code = errno;
        if (auto stream = OpenFromBaseRecord(ni, uname)) {
          current_->Release(ni);
          return std::move(stream->reader);
        }
        SetError(error, code, Explain("Can't open the stream " + base + ":" + name, code));
        current_->Release(ni);
        return nullptr;
      }
      volume = current_;
    }
    return std::make_unique<ImageStreamReader>(std::move(volume), ni, na);
  }

  std::optional<int64_t> StreamSize(const std::string& base, const std::string& name, OpError* error) override {
    std::lock_guard guard(*lock_);
    std::string why;
    ntfs_inode* ni = AcquireLocked(base, &why);
    if (!ni) {
      SetError(error, errno, why);
      return std::nullopt;
    }
    std::optional<int64_t> size;
    std::vector<ntfschar> uname = ToNtfsName(name);
    if (ntfs3g::NameNeedsRecordRead(uname)) {
      if (auto stream = ntfs3g::OpenStreamFromRecord(current_, ni, uname)) {
        size = stream->size;
      } else {
        int code = errno;
        SetError(error, code, Explain("Can't open the stream " + base + ":" + name, code));
      }
    } else if (ntfs_attr* na = OpenData(ni, name)) {
      size = na->data_size;
      ntfs_attr_close(na);
    } else if (auto stream = OpenFromBaseRecord(ni, uname)) {
      size = stream->size;
    } else {
      int code = errno;
      SetError(error, code, Explain("Can't open the stream " + base + ":" + name, code));
    }
    current_->Release(ni);
    return size;
  }

  bool DeleteStream(const std::string& base, const std::string& name, OpError* error) override;
  std::string DeleteRefusal() const override;
  std::shared_ptr<EvidenceRange> VolumeRange(std::string* error) override {
    if (range_) return range_;
    std::lock_guard guard(facts_mutex_);
    if (!bare_range_) bare_range_ = OpenEvidence(path_, false, error);
    return bare_range_;
  }

  std::optional<int64_t> CreationTime(const std::string& path) override {
    {
      std::lock_guard guard(facts_mutex_);
      auto it = known_.find(path);
      if (it != known_.end()) return it->second.creation_time;
    }
    auto facts = ResolvePath(path, nullptr);
    if (!facts) return std::nullopt;
    return facts->creation_time;
  }

  FileTimes Times(const std::string& path) override {
    std::optional<ImageRecordFacts> facts;
    {
      std::lock_guard guard(facts_mutex_);
      auto it = known_.find(path);
      if (it != known_.end()) facts = it->second;
    }
    if (!facts) facts = ResolvePath(path, nullptr);
    if (!facts) return {};
    return {facts->creation_time,  facts->modification_time,  facts->access_time,  facts->change_time,
            facts->creation_ticks, facts->modification_ticks, facts->access_ticks, facts->change_ticks};
  }

 private:
  static uint64_t VolumeBytesLocked(ntfs_volume* vol) {
    if (vol->nr_clusters <= 0 || vol->cluster_size == 0 || uint64_t(vol->nr_clusters) > UINT64_MAX / vol->cluster_size) {
      return 0;
    }
    return uint64_t(vol->nr_clusters) * vol->cluster_size;
  }

  // A stream the attribute list doesn't lead to, though the base record holds it (a damaged list
  // entry points elsewhere): read from the base record, as the scan lists it.
  std::optional<ntfs3g::RecordStream> OpenFromBaseRecord(ntfs_inode* ni, const std::vector<ntfschar>& uname) {
    int code = errno;
    if ((code != ENOENT && code != EIO) || !NInoAttrList(ni)) return std::nullopt;
    auto stream = ntfs3g::OpenStreamFromRecord(current_, ni, uname, true);
    if (!stream) errno = code;
    return stream;
  }

  // The read-only volume, mounted on first use and again after a delete.
  Volume* VolumeLocked(std::string* error) {
    if (!current_) current_ = range_ ? Volume::MountRange(range_, true, lock_, error) : Volume::Mount(path_, true, lock_, error);
    return current_.get();
  }

  // The record at `path`: straight to it when a scan saw it there, else by name.
  ntfs_inode* AcquireLocked(const std::string& path, std::string* error) {
    Volume* v = VolumeLocked(error);
    if (!v) return nullptr;
    std::optional<ImageRecordFacts> known;
    {
      std::lock_guard guard(facts_mutex_);
      auto it = known_.find(path);
      if (it != known_.end()) known = it->second;
    }
    ntfs3g::ClearLibraryError();
    ntfs_inode* ni = known ? v->Acquire(known->reference) : v->AcquirePath(path);
    if (!ni && error) {
      int code = errno;
      *error = code == EINVAL ? "Not a path inside the volume: " + path : Explain("Can't find " + path + " in " + path_, code);
      errno = code;
    }
    return ni;
  }

  std::string path_;
  std::shared_ptr<std::mutex> lock_;  // every libntfs-3g call for this image
  std::shared_ptr<Volume> current_;
  uint64_t device_size_ = 0;
  // Set for a volume read through evidence (a partition of a disk, a container): where it lies.
  std::shared_ptr<EvidenceRange> range_;
  std::shared_ptr<EvidenceRange> bare_range_;  // a bare image's bytes, opened when first asked for
  EvidenceFormat format_ = EvidenceFormat::kRaw;
  uint64_t offset_ = 0;
  int partition_ = 0;

  std::mutex facts_mutex_;
  std::unordered_map<std::string, ImageRecordFacts> known_;
  std::unordered_map<std::string, std::vector<ListedStream>> pending_;
};

namespace {

// The file system's own files: the first records but the root, and what lies below $Extend (whose
// name the volume looks up without regard to case).
bool IsFileSystemFile(const std::string& base, uint64_t reference) {
  uint64_t record = MftRecordNumber(reference);
  if (record < kMftFirstOrdinaryRecord && record != kMftRecordRoot) return true;
  size_t start = base.find_first_not_of('/');
  if (start == std::string::npos) return false;
  std::string first = base.substr(start, base.find('/', start) - start);
  return strcasecmp(first.c_str(), "$Extend") == 0 && base.find('/', start) != std::string::npos;
}

}  // namespace

std::string LibNtfsImageSource::DeleteRefusal() const {
  if (range_ && format_ == EvidenceFormat::kShadowCopy) return path_ + " is a shadow copy, which is only ever read, never changed";
  if (!range_ || !IsContainerFormat(format_)) return {};
  return path_ + " is a container (" + std::string(EvidenceFormatName(format_)) +
         "): evidence held in a container is only ever read, never changed";
}

bool LibNtfsImageSource::DeleteStream(const std::string& base, const std::string& name, OpError* error) {
  if (name.empty() || name.find_first_of(std::string("/:\0", 3)) != std::string::npos) {
    SetError(error, EINVAL, "Not a named stream: \"" + name + "\"");
    return false;
  }
  if (std::string refusal = DeleteRefusal(); !refusal.empty()) {
    SetError(error, EROFS, refusal);
    return false;
  }
  if (ntfs3g::NameNeedsRecordRead(ToNtfsName(name))) {
    SetError(error, EINVAL,
             "The stream " + base + ":" + name + " can't be deleted: its name holds a NUL, which the NTFS library "
             "refuses in a name (it can still be read, saved and hashed)");
    return false;
  }
  std::optional<ImageRecordFacts> facts;
  std::shared_ptr<Volume> read_only;
  {
    std::lock_guard guard(*lock_);
    std::string why;
    ntfs_inode* ni = AcquireLocked(base, &why);
    if (!ni) {
      SetError(error, errno, why);
      return false;
    }
    facts = FactsOf(ni);
    if (IsFileSystemFile(base, facts->reference)) {
      current_->Release(ni);
      SetError(error, EPERM, "The stream " + base + ":" + name + " belongs to the file system itself: deleting it "
               "would damage the volume (it can still be read, saved and hashed)");
      return false;
    }
    // Everything that can be checked read-only is: mounting for writing resets the log file of
    // a volume Windows left clean, which a refused delete must not do.
    std::vector<ntfschar> uname = ToNtfsName(name);
    bool exists = uname.size() <= 255 && ntfs_attr_exist(ni, AT_DATA, uname.data(), u32(uname.size()));
    current_->Release(ni);
    if (!exists) {
      SetError(error, ENOENT, "No stream " + base + ":" + name + " in " + path_);
      return false;
    }
    if (MountedElsewhere(path_)) {
      SetError(error, EBUSY, path_ + " is mounted; unmount it before deleting streams from it");
      return false;
    }
    // The read-only view goes stale once the volume is written; the next call mounts afresh.
    read_only = std::move(current_);
  }
  read_only.reset();  // outside the lock: unmounting takes it (readers may still hold it open)

  std::lock_guard guard(*lock_);
  std::string why;
  std::shared_ptr<Volume> writable;
  if (range_) {
    std::shared_ptr<EvidenceRange> disk = OpenEvidence(path_, true, &why);
    if (disk) writable = Volume::MountRange(EvidenceWindow(disk, offset_, range_->Size()), false, lock_, &why);
  } else {
    writable = Volume::Mount(path_, false, lock_, &why);
  }
  if (!writable) {
    SetError(error, errno, why);
    return false;
  }
  std::vector<ntfschar> uname = ToNtfsName(name);
  int code = 0;
  std::string failure;
  ntfs_inode* ni = writable->Acquire(facts->reference);  // checks the sequence number too
  if (!ni) {
    code = errno;
    failure = Explain("Can't open " + base + " in " + path_, code);
  } else if (uname.size() > 255 || !ntfs_attr_exist(ni, AT_DATA, uname.data(), u32(uname.size()))) {
    code = ENOENT;
    failure = "No stream " + base + ":" + name + " in " + path_;
  } else if (ntfs_attr_remove(ni, AT_DATA, uname.data(), u32(uname.size())) != 0) {
    code = errno;
    failure = Explain("Can't delete " + base + ":" + name, code);
  }
  // Closing writes the record back; its failure is a failure of the delete.
  if (ni && !writable->Release(ni) && failure.empty()) {
    code = errno;
    failure = Explain("Can't write the file record of " + base, code);
  }
  if (!writable->Unmount() && failure.empty()) {
    code = errno;
    failure = Explain("Can't close " + path_ + " cleanly after deleting " + base + ":" + name, code);
  }
  if (!failure.empty()) {
    SetError(error, code, failure);
    return false;
  }
  return true;
}

}  // namespace

// GCC says it builds with ASan through a macro, clang through __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSIVAR_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TESSIVAR_ADDRESS_SANITIZER)
// libntfs-3g leaks a file record when it fails to mount some damaged volumes (ntfs_device_mount),
// libyara its lexer's buffer when an include loop stops a compile, and libewf a chunk's buffer
// when a damaged chunk fails to read. The libraries have no frame pointers, so a leak report
// stops at their allocator and only their names can be matched.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libntfs-3g.so\nleak:libyara.so\nleak:libewf_chunk_data_initialize\n";
}
#endif

static bool IsImageCandidate(const std::string& path) {
  FileType type = TypeOfFile(path);
  return type == FileType::kRegular || type == FileType::kBlockDevice;
}

bool IsNtfsImage(const std::string& path) {
  // The type first (the open checks it again): a FIFO or a terminal would block a read for good.
  if (!IsImageCandidate(path)) return false;
  // The first piece of a split set holds a volume's start only: the set is read as evidence.
  if (IsSplitRawName(path)) return false;
  std::unique_ptr<RandomAccessFile> file = OpenRandomAccessFile(path, false);
  unsigned char boot[11] = {};
  return file && file->ReadAt(boot, sizeof boot, 0) == int64_t(sizeof boot) &&
         std::memcmp(boot + 3, "NTFS    ", 8) == 0;
}

std::unique_ptr<NtfsImageSource> OpenNtfsInEvidence(std::shared_ptr<EvidenceRange> evidence, uint64_t offset,
                                                    uint64_t length, int partition, std::string* error) {
  auto source = std::make_unique<LibNtfsImageSource>(evidence, offset, length, partition);
  std::string refusal;
  if (source->Open(&refusal)) return source;
  auto salvaged = OpenSalvagedNtfs(EvidenceWindow(evidence, offset, length), evidence->Path(), partition, refusal, error);
  if (!salvaged && error) *error = refusal + "; " + *error;
  return salvaged;
}

namespace {

// What kept `path` from being taken as an NTFS image: the system's reason where it gave one
// ("Permission denied"), so that an unreadable image never reads as one without a volume.
std::string WhyNotNtfsImage(const std::string& path) {
  FileType type = TypeOfFile(path);
  if (type == FileType::kMissing) return "Can't open " + path + ": " + std::strerror(errno);
  if (type == FileType::kOther) return path + " is not a regular file or block device";
  std::unique_ptr<RandomAccessFile> file = OpenRandomAccessFile(path, false);
  if (!file) return "Can't open " + path + ": " + std::strerror(errno);
  unsigned char boot[11] = {};
  errno = 0;
  if (file->ReadAt(boot, sizeof boot, 0) < 0) return "Can't read " + path + ": " + std::strerror(errno);
  return path + " does not hold an NTFS volume";
}

}  // namespace

std::unique_ptr<NtfsImageSource> OpenNtfsImage(const std::string& path, std::string* error, bool salvage) {
  if (!IsNtfsImage(path) && IsCopiedMft(path)) return OpenCopiedMft(path, error);
  if (!IsNtfsImage(path)) {
    if (error) *error = WhyNotNtfsImage(path);
    return nullptr;
  }
  auto source = std::make_unique<LibNtfsImageSource>(path);
  std::string refusal;
  if (source->Open(&refusal)) return source;
  source.reset();  // its locks on the image go with it
  if (!salvage) {
    if (error) *error = refusal;
    return nullptr;
  }
  std::string why;
  std::shared_ptr<EvidenceRange> range = OpenEvidence(path, false, &why);
  std::unique_ptr<NtfsImageSource> salvaged;
  if (range) salvaged = OpenSalvagedNtfs(range, path, 0, refusal, &why);
  if (!salvaged && error) *error = refusal + "; " + why;
  return salvaged;
}

}  // namespace tessivar
