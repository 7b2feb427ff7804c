// A damaged NTFS volume that libntfs-3g refuses, read record by record with our own decoder:
// the boot sector's $MFT location, $MFTMirr for the first records when record 0 is damaged, the
// $MFT's runs as far as the image goes, and a search for "FILE" records when those runs can't be
// used. Only ever read: nothing here writes, and a delete is refused.

#include "ntfs/ntfs_salvage.h"
#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "ntfs/cluster_stream.h"
#include "ntfs/mft_record.h"
#include "ntfs/ntfs_layout.h"

namespace tessivar {

namespace {

using namespace ntfs;

constexpr uint64_t kMirrorRecords = 4;  // $MFTMirr copies $MFT, $MFTMirr, $LogFile and $Volume
constexpr uint64_t kMftRecordUpcase = 10;
constexpr uint64_t kSearchChunk = 1 << 20;

void SetError(OpError* error, int code, const std::string& message) {
  if (error) *error = {code, message};
}

class SalvageSource final : public NtfsImageSource {
 public:
  SalvageSource(std::shared_ptr<EvidenceRange> range, std::string path, int partition, std::string refusal)
      : range_(std::move(range)), path_(std::move(path)), partition_(partition), refusal_(std::move(refusal)) {}

  bool Open(std::string* error);

  const std::string& ImagePath() const override { return path_; }
  int Partition() const override { return partition_; }
  std::vector<std::string> OpenedDamaged() const override { return notes_; }
  uint32_t MftRecordSize() override { return record_size_; }
  uint64_t MftRecordCount() override { return record_count_; }
  uint64_t VolumeBytes() override { return volume_bytes_; }
  uint64_t DeviceBytes() override { return range_->Size(); }

  uint64_t ReadMftRecords(uint64_t first, uint64_t count, unsigned char* out, std::string* error) override {
    for (uint64_t i = 0; i < count; ++i) {
      if (!ReadRecordRaw(first + i, out + i * record_size_, error)) return i;
    }
    return count;
  }

  std::optional<std::vector<uint8_t>> ReadMftBitmap(std::string* error) override {
    std::string bits;
    if (!ReadAttribute(0, kAttrBitmap, u"", bits, error)) return std::nullopt;
    return std::vector<uint8_t>(bits.begin(), bits.end());
  }

  std::vector<char16_t> UpcaseTable() override {
    std::string bytes;
    std::vector<char16_t> table;
    if (!ReadAttribute(kMftRecordUpcase, kAttrData, u"", bytes, nullptr)) return table;
    table.resize(bytes.size() / 2);
    for (size_t i = 0; i < table.size(); ++i)
      table[i] = static_cast<char16_t>(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
    return table;
  }

  bool ReadSpreadRecord(uint64_t reference, ImageSpreadRecord& out, std::string* error) override {
    out = {};
    MftRecordModel model;
    std::vector<MftAttribute> attributes;
    if (!ReadRecord(reference, model, attributes, error)) return false;
    for (const auto& s : model.streams) out.streams.push_back({s.name, s.size});
    out.has_name = model.has_name;
    out.parent_reference = model.parent_reference;
    out.name = model.name;
    std::string list;
    if (!ReadAttribute(MftRecordNumber(reference), kAttrAttributeList, u"", list, error)) return false;
    out.list_read = true;
    auto* bytes = reinterpret_cast<const unsigned char*>(list.data());
    for (uint64_t ref : AttributeListReferences(bytes, list.size(), &out.list_whole)) {
      bool seen = std::find(out.list_references.begin(), out.list_references.end(), ref) != out.list_references.end();
      if (MftRecordNumber(ref) != MftRecordNumber(reference) && !seen) out.list_references.push_back(ref);
    }
    return true;
  }

  // The salvage keeps no folder index: what the records themselves say they hold, by one pass.
  std::optional<std::vector<ImageFolderEntry>> ReadFolderIndex(uint64_t reference, std::string* error) override {
    std::vector<ImageFolderEntry> entries;
    std::vector<unsigned char> raw(record_size_);
    MftRecordModel model;
    for (uint64_t r = 0; r < record_count_; ++r) {
      if (!ReadRecordRaw(r, raw.data(), nullptr)) continue;
      if (ParseMftRecord(raw.data(), raw.size(), model) != MftRecordStatus::kValid || model.IsExtensionOf(r)) continue;
      if (!model.has_name || MftRecordNumber(model.parent_reference) != MftRecordNumber(reference) ||
          r == MftRecordNumber(reference))
        continue;
      entries.push_back({model.name, MakeMftReference(r, model.sequence), model.is_directory});
    }
    (void)error;
    return entries;
  }

  std::optional<ImageRecordFacts> ResolvePath(const std::string& path, std::string* error) override;

  void RememberRecord(const std::string& path, const ImageRecordFacts& facts,
                      std::optional<std::vector<ListedStream>> streams) override {
    remembered_.Remember(path, facts, std::move(streams));
  }
  std::optional<ImageRecordFacts> RememberedFacts(const std::string& path) override { return remembered_.Find(path); }

  void ForgetPendingStreams() override {
    remembered_.ForgetPending();
  }

  std::unique_ptr<BackupReader> OpenRecords(const std::string& path, bool) override {
    if (auto listed = remembered_.TakeListed(path)) return listed;
    auto facts = ResolvePath(path, nullptr);
    ImageSpreadRecord spread;
    if (!facts || !ReadSpreadRecordOrBase(facts->reference, spread)) return nullptr;
    std::vector<ListedStream> streams;
    for (const auto& s : spread.streams) streams.push_back({ImageStreamNameText(s.name), s.size});
    return std::make_unique<ListedStreamReader>(streams);
  }

  std::unique_ptr<StreamReader> OpenStream(const std::string& base, const std::string& name,
                                           OpError* error) override {
    StreamLayout layout;
    if (!Layout(base, name, layout, error)) return nullptr;
    return OpenLayoutReader(range_, cluster_size_, std::move(layout));
  }

  std::optional<int64_t> StreamSize(const std::string& base, const std::string& name, OpError* error) override {
    StreamLayout layout;
    if (!Layout(base, name, layout, error)) return std::nullopt;
    return layout.size;
  }

  bool DeleteStream(const std::string& base, const std::string& name, OpError* error) override {
    SetError(error, EROFS, "The stream " + base + ":" + name + " can't be deleted: " + DeleteRefusal());
    return false;
  }
  std::shared_ptr<EvidenceRange> VolumeRange(std::string*) override { return range_; }
  std::string DeleteRefusal() const override {
    return path_ + " is damaged and was read record by record, and a damaged volume is only ever read";
  }

  std::optional<int64_t> CreationTime(const std::string& path) override { return Times(path).created; }
  FileTimes Times(const std::string& path) override {
    auto facts = ResolvePath(path, nullptr);
    if (!facts) return {};
    return {facts->creation_time, facts->modification_time, facts->access_time, facts->change_time};
  }

 private:
  bool ReadBoot(std::string* error);
  bool LocateMft(std::string* error);
  void SearchRecords();
  bool ReadMftBytes(uint64_t position, unsigned char* out, size_t count, std::string* error);
  bool ReadRecordRaw(uint64_t record, unsigned char* out, std::string* error);
  bool ReadRecord(uint64_t reference, MftRecordModel& model, std::vector<MftAttribute>& attributes, std::string* error);
  bool ReadAttribute(uint64_t record, uint32_t type, const std::u16string& name, std::string& out, std::string* error);
  bool Extents(uint64_t reference, uint32_t type, const std::u16string& name, std::vector<MftAttribute>& extents,
               std::string* error);
  bool Layout(const std::string& base, const std::string& name, StreamLayout& layout, OpError* error);
  bool ReadSpreadRecordOrBase(uint64_t reference, ImageSpreadRecord& spread) {
    std::string why;
    if (ReadSpreadRecord(reference, spread, &why)) return true;
    return spread.has_name || !spread.streams.empty();
  }
  std::optional<ImageRecordFacts> FactsOf(uint64_t reference);

  std::shared_ptr<EvidenceRange> range_;
  std::string path_;
  int partition_;
  std::string refusal_;  // why libntfs-3g refused the volume
  std::vector<std::string> notes_;

  uint64_t cluster_size_ = 0;
  uint32_t record_size_ = 0;
  uint64_t volume_bytes_ = 0, mft_offset_ = 0, mirror_offset_ = 0;
  uint64_t record_count_ = 0;
  std::vector<MftRun> mft_runs_;
  bool mirror_first_ = false;                   // record 0 was damaged: the first records from $MFTMirr
  std::optional<std::map<uint64_t, uint64_t>> found_;  // the search's records: number -> byte offset

  RememberedRecords remembered_;
};

bool SalvageSource::ReadBoot(std::string* error) {
  unsigned char boot[BootSector::kSize];
  std::string why;
  if (!range_->ReadAt(boot, sizeof boot, 0, &why)) {
    if (error) *error = "Can't read the boot sector of " + path_ + ": " + why;
    return false;
  }
  Bytes b(boot, sizeof boot);
  uint64_t sector = Read<BootSector::BytesPerSector>(b);
  uint8_t per_cluster = Read<BootSector::SectorsPerCluster>(b);
  uint64_t sectors_per_cluster = per_cluster > 0x80 ? 1ULL << std::min(256 - per_cluster, 31) : per_cluster;
  auto power_of_two = [](uint64_t v) { return v != 0 && (v & (v - 1)) == 0; };
  cluster_size_ = sector * sectors_per_cluster;
  int8_t per_record = static_cast<int8_t>(Read<BootSector::ClustersPerRecord>(b));
  uint64_t record = per_record < 0 ? (-per_record < 31 ? 1ULL << -per_record : 0) : uint64_t(per_record) * cluster_size_;
  if (!power_of_two(sector) || sector < 256 || sector > 4096 || !power_of_two(sectors_per_cluster) ||
      cluster_size_ > (2u << 20) || !power_of_two(record) || record < kFixupStride || record > 65536) {
    if (error) *error = "The boot sector of " + path_ + " is damaged: its sector, cluster or record size makes no sense";
    return false;
  }
  record_size_ = static_cast<uint32_t>(record);
  uint64_t sectors = Read<BootSector::TotalSectors>(b);
  volume_bytes_ = sectors > UINT64_MAX / sector ? 0 : sectors * sector;
  uint64_t mft = Read<BootSector::MftCluster>(b), mirror = Read<BootSector::MftMirrorCluster>(b);
  uint64_t clusters = volume_bytes_ / cluster_size_;
  if (mft >= clusters || mirror >= clusters) {
    if (error) *error = "The boot sector of " + path_ + " places the $MFT or $MFTMirr past the end of the volume";
    return false;
  }
  mft_offset_ = mft * cluster_size_;
  mirror_offset_ = mirror * cluster_size_;
  return true;
}

// The $MFT's own runs from its record 0 ($MFTMirr's copy when the record is damaged). Runs that
// can't be used (past the volume, not starting where the boot sector says) leave a search.
bool SalvageSource::LocateMft(std::string* error) {
  std::vector<unsigned char> raw(record_size_);
  MftRecordModel model;
  std::vector<MftAttribute> attributes;
  auto decode = [&](uint64_t offset) {
    attributes.clear();
    std::string why;
    return range_->ReadAt(raw.data(), raw.size(), offset, &why) &&
           ParseMftRecord(raw.data(), raw.size(), model) == MftRecordStatus::kValid &&
           ListMftAttributes(raw.data(), raw.size(), attributes);
  };
  if (!decode(mft_offset_)) {
    if (!decode(mirror_offset_)) {
      notes_.push_back("record 0 of the $MFT and its copy in $MFTMirr are both damaged or unreadable");
      attributes.clear();
    } else {
      mirror_first_ = true;
      notes_.push_back("record 0 of the $MFT is damaged; the first " + std::to_string(kMirrorRecords) +
                       " records were read from $MFTMirr");
    }
  }
  const MftAttribute* data = nullptr;
  for (const auto& a : attributes)
    if (a.type == kAttrData && a.name.empty() && !a.resident && a.lowest_vcn == 0) data = &a;
  uint64_t clusters = volume_bytes_ / cluster_size_;
  bool usable = data && data->runs_ok && !data->runs.empty() && data->data_size > 0 &&
                data->runs.front().lcn == int64_t(mft_offset_ / cluster_size_);
  for (const auto& r : data ? data->runs : std::vector<MftRun>{})
    if (r.lcn < 0 || uint64_t(r.lcn) > clusters || r.length > clusters - uint64_t(r.lcn)) usable = false;
  if (usable) {
    mft_runs_ = data->runs;
    uint64_t mapped = 0;
    for (const auto& r : mft_runs_) mapped += r.length;
    uint64_t bytes = std::min<uint64_t>(uint64_t(data->data_size), mapped * cluster_size_);
    record_count_ = std::min(bytes, volume_bytes_) / record_size_;
    if (data->data_size > 0 && uint64_t(data->data_size) > mapped * cluster_size_)
      notes_.push_back("the $MFT's runs in record 0 map only part of it (the rest lies in extension records, "
                       "which the salvage does not follow)");
    return true;
  }
  notes_.push_back("the runs of the $MFT in record 0 are unusable, so file records were searched for in the whole "
                   "image; records not found that way are not listed");
  SearchRecords();
  if (record_count_ == 0) {
    if (error) *error = "No MFT record of " + path_ + " could be read";
    return false;
  }
  return true;
}

// Every "FILE" record the image holds, at the steps records and runs start on, by the number it
// bears. The first found of a number wins, so $MFTMirr's copies never shadow the $MFT's.
void SalvageSource::SearchRecords() {
  found_.emplace();
  uint64_t step = std::min<uint64_t>(record_size_, cluster_size_);
  uint64_t size = range_->Size();
  std::vector<unsigned char> chunk(kSearchChunk + record_size_);
  MftRecordModel model;
  std::vector<unsigned char> copy(record_size_);
  for (uint64_t base = 0; base < size; base += kSearchChunk) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - base));
    std::string why;
    if (want < record_size_ || !range_->ReadAt(chunk.data(), want, base, &why)) continue;
    for (size_t at = 0; at + record_size_ <= want && at < kSearchChunk; at += step) {
      if (!HasFileRecordSignature(chunk.data() + at, record_size_)) continue;
      uint64_t offset = base + at;
      if (offset >= mirror_offset_ && offset < mirror_offset_ + kMirrorRecords * record_size_) continue;
      std::memcpy(copy.data(), chunk.data() + at, record_size_);
      if (ParseMftRecord(copy.data(), copy.size(), model) == MftRecordStatus::kCorrupt) continue;
      uint64_t number = Read<RecordHeader::RecordNumber>(Bytes(chunk.data() + at, record_size_));
      found_->emplace(number, offset);
    }
  }
  record_count_ = found_->empty() ? 0 : found_->rbegin()->first + 1;
}

bool SalvageSource::ReadMftBytes(uint64_t position, unsigned char* out, size_t count, std::string* error) {
  while (count > 0) {
    uint64_t vcn = position / cluster_size_;
    const MftRun* run = nullptr;
    for (const auto& r : mft_runs_)
      if (vcn >= r.vcn && vcn - r.vcn < r.length) run = &r;
    size_t piece = static_cast<size_t>(
        std::min<uint64_t>(count, run ? (run->vcn + run->length - vcn) * cluster_size_ - position % cluster_size_ : 0));
    std::string why;
    if (!run || !range_->ReadAt(out, piece, (uint64_t(run->lcn) + vcn - run->vcn) * cluster_size_ + position % cluster_size_, &why)) {
      if (error)
        *error = "Can't read MFT record " + std::to_string(position / record_size_) + " of " + path_ + ": " +
                 (run ? why : "the $MFT's runs don't reach it");
      return false;
    }
    out += piece;
    position += piece;
    count -= piece;
  }
  return true;
}

bool SalvageSource::ReadRecordRaw(uint64_t record, unsigned char* out, std::string* error) {
  if (record >= record_count_) {
    if (error) *error = "MFT record " + std::to_string(record) + " is past the end of the $MFT of " + path_;
    return false;
  }
  if (found_) {
    auto it = found_->find(record);
    if (it == found_->end()) {
      std::memset(out, 0, record_size_);  // not found: read as unused
      return true;
    }
    std::string why;
    if (range_->ReadAt(out, record_size_, it->second, &why)) return true;
    if (error) *error = "Can't read MFT record " + std::to_string(record) + " of " + path_ + ": " + why;
    return false;
  }
  bool read = ReadMftBytes(record * record_size_, out, record_size_, error);
  if (record < kMirrorRecords && (mirror_first_ || !read)) {
    std::string why;
    if (range_->ReadAt(out, record_size_, mirror_offset_ + record * record_size_, &why)) return true;
  }
  return read;
}

bool SalvageSource::ReadRecord(uint64_t reference, MftRecordModel& model, std::vector<MftAttribute>& attributes,
                               std::string* error) {
  uint64_t record = MftRecordNumber(reference);
  std::vector<unsigned char> raw(record_size_);
  if (!ReadRecordRaw(record, raw.data(), error)) return false;
  if (ParseMftRecord(raw.data(), raw.size(), model) != MftRecordStatus::kValid ||
      (MftSequence(reference) != 0 && MftSequence(reference) != model.sequence) ||
      !ListMftAttributes(raw.data(), raw.size(), attributes)) {
    if (error) *error = "MFT record " + std::to_string(record) + " of " + path_ + " is not in use or is damaged";
    return false;
  }
  return true;
}

// The extents of one attribute: the base record's, then those of the records its list names.
bool SalvageSource::Extents(uint64_t reference, uint32_t type, const std::u16string& name,
                            std::vector<MftAttribute>& extents, std::string* error) {
  MftRecordModel model;
  std::vector<MftAttribute> attributes;
  if (!ReadRecord(reference, model, attributes, error)) return false;
  std::vector<uint64_t> others;
  for (auto& a : attributes) {
    if (a.type == type && a.name == name) extents.push_back(std::move(a));
    if (a.type == kAttrAttributeList && a.resident && type != kAttrAttributeList) {
      auto* bytes = reinterpret_cast<const unsigned char*>(a.value.data());
      others = AttributeListReferences(bytes, a.value.size(), nullptr);
    }
  }
  if (model.has_attribute_list && others.empty() && type != kAttrAttributeList) {
    std::string list;
    if (ReadAttribute(MftRecordNumber(reference), kAttrAttributeList, u"", list, nullptr))
      others = AttributeListReferences(reinterpret_cast<const unsigned char*>(list.data()), list.size(), nullptr);
  }
  std::sort(others.begin(), others.end());
  others.erase(std::unique(others.begin(), others.end()), others.end());
  for (uint64_t other : others) {
    if (MftRecordNumber(other) == MftRecordNumber(reference)) continue;
    MftRecordModel extension;
    std::vector<MftAttribute> more;
    // Only a true extension of this base counts.
    if (!ReadRecord(other, extension, more, nullptr) ||
        MftRecordNumber(extension.base_reference) != MftRecordNumber(reference))
      continue;
    for (auto& a : more)
      if (a.type == type && a.name == name) extents.push_back(std::move(a));
  }
  std::stable_sort(extents.begin(), extents.end(),
                   [](const MftAttribute& a, const MftAttribute& b) { return a.lowest_vcn < b.lowest_vcn; });
  return true;
}

bool SalvageSource::ReadAttribute(uint64_t record, uint32_t type, const std::u16string& name, std::string& out,
                                  std::string* error) {
  std::vector<MftAttribute> extents;
  if (!Extents(MakeMftReference(record, 0), type, name, extents, error)) return false;
  if (extents.empty()) {
    if (error) *error = "MFT record " + std::to_string(record) + " of " + path_ + " lacks the attribute sought";
    return false;
  }
  if (extents.front().resident) {
    out = extents.front().value;
    return true;
  }
  StreamLayout layout;
  layout.resident = false;
  layout.size = extents.front().data_size;
  layout.initialized = std::min(extents.front().initialized_size, layout.size);
  for (const auto& e : extents) layout.runs.insert(layout.runs.end(), e.runs.begin(), e.runs.end());
  constexpr int64_t kMaxSystemValue = 64 << 20;  // bitmaps, lists and the upper-case table are small
  constexpr uint16_t kPacked = 0x00FF | 0x4000;  // compressed, encrypted
  if (layout.size < 0 || layout.size > kMaxSystemValue || (extents.front().flags & kPacked)) {
    if (error) *error = "An attribute of MFT record " + std::to_string(record) + " of " + path_ + " can't be read";
    return false;
  }
  out.assign(size_t(layout.size), '\0');
  std::unique_ptr<StreamReader> reader = OpenLayoutReader(range_, cluster_size_, std::move(layout));
  size_t done = 0;
  while (done < out.size()) {
    ssize_t got = reader->Read(out.data() + done, out.size() - done);
    if (got <= 0) {
      if (error) *error = "An attribute of MFT record " + std::to_string(record) + " of " + path_ + " can't be read";
      return false;
    }
    done += size_t(got);
  }
  return true;
}

std::optional<ImageRecordFacts> SalvageSource::FactsOf(uint64_t reference) {
  MftRecordModel model;
  std::vector<MftAttribute> attributes;
  if (!ReadRecord(reference, model, attributes, nullptr)) return std::nullopt;
  ImageRecordFacts facts;
  facts.reference = MakeMftReference(MftRecordNumber(reference), model.sequence);
  facts.is_folder = model.is_directory;
  if (model.has_creation_time) facts.creation_time = FiletimeToUnix(model.creation_time);
  if (model.has_other_times) {
    facts.modification_time = FiletimeToUnix(model.modification_time);
    facts.access_time = FiletimeToUnix(model.access_time);
    facts.change_time = FiletimeToUnix(model.change_time);
  }
  return facts;
}

// Remembered paths first; else from the root down, name by name, through what the records say
// they hold; and "/$OrphanFiles/#<record>-<name>" by its record.
std::optional<ImageRecordFacts> SalvageSource::ResolvePath(const std::string& path, std::string* error) {
  if (auto known = remembered_.Find(path)) return known;
  auto not_found = [&]() -> std::optional<ImageRecordFacts> {
    if (error) *error = "Can't find " + path + " in " + path_ + " (read record by record: the volume is damaged)";
    return std::nullopt;
  };
  if (path.empty() || path[0] != '/') return not_found();
  uint64_t at_record = kMftRecordRoot;
  size_t at = 1;
  std::string orphan = std::string(kOrphanFolder) + "/#";
  if (path.compare(0, orphan.size(), orphan) == 0) {
    size_t end = path.find('/', orphan.size());
    std::string head = path.substr(orphan.size(), end == std::string::npos ? std::string::npos : end - orphan.size());
    size_t dash = head.find('-');
    std::string digits = head.substr(0, dash);
    if (digits.empty() || digits.size() > 15 || digits.find_first_not_of("0123456789") != std::string::npos)
      return not_found();
    at_record = std::stoull(digits);
    MftRecordModel model;
    std::vector<MftAttribute> attributes;
    if (!ReadRecord(at_record, model, attributes, nullptr)) return not_found();
    std::string name = dash == std::string::npos ? "" : head.substr(dash + 1);
    if (ImageStreamNameText(model.name) != name) return not_found();
    at = end == std::string::npos ? path.size() : end + 1;
  }
  while (at < path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    auto entries = ReadFolderIndex(at_record, nullptr);
    bool found = false;
    for (const auto& e : entries ? *entries : std::vector<ImageFolderEntry>{}) {
      if (ImageStreamNameText(e.name) == name) {
        at_record = MftRecordNumber(e.reference);
        found = true;
        break;
      }
    }
    if (!found) return not_found();
  }
  auto facts = FactsOf(at_record);
  if (!facts) return not_found();
  return facts;
}

bool SalvageSource::Layout(const std::string& base, const std::string& name, StreamLayout& layout, OpError* error) {
  std::string why;
  auto facts = ResolvePath(base, &why);
  if (!facts) {
    SetError(error, ENOENT, why);
    return false;
  }
  std::vector<MftAttribute> extents;
  std::u16string units = ImageStreamNameUnits(name);
  if (!Extents(facts->reference, kAttrData, units, extents, &why)) {
    SetError(error, EIO, why);
    return false;
  }
  if (extents.empty()) {
    SetError(error, ENOENT, "No stream " + base + ":" + name + " in " + path_);
    return false;
  }
  switch (LayoutFromExtents(extents, layout)) {
    case LayoutFault::kNone: break;
    case LayoutFault::kPacked:
      SetError(error, EOPNOTSUPP, "The stream " + base + ":" + name + " is compressed or encrypted, which the reading of "
                                  "a damaged volume record by record does not decode");
      return false;
    case LayoutFault::kDamagedRuns:
      SetError(error, EIO, "The runs of the stream " + base + ":" + name + " in " + path_ + " are damaged");
      return false;
    case LayoutFault::kDamagedSize:
      SetError(error, EIO, "The stream " + base + ":" + name + " in " + path_ + " has a damaged size");
      return false;
  }
  return true;
}

bool SalvageSource::Open(std::string* error) {
  if (!ReadBoot(error)) return false;
  notes_.push_back("the NTFS library refused it (" + refusal_ + "), so it was read record by record");
  if (!LocateMft(error)) return false;
  // Refused only when not one record can be read.
  std::vector<unsigned char> raw(record_size_);
  MftRecordModel model;
  for (uint64_t r = 0; r < std::min<uint64_t>(record_count_, 64); ++r) {
    if (ReadRecordRaw(r, raw.data(), nullptr) && ParseMftRecord(raw.data(), raw.size(), model) == MftRecordStatus::kValid)
      return true;
  }
  if (error) *error = "No MFT record of " + path_ + " could be read";
  return false;
}

}  // namespace

std::unique_ptr<NtfsImageSource> OpenSalvagedNtfs(std::shared_ptr<EvidenceRange> range, const std::string& path,
                                                  int partition, const std::string& refusal, std::string* error) {
  auto source = std::make_unique<SalvageSource>(std::move(range), path, partition, refusal);
  if (!source->Open(error)) return nullptr;
  return source;
}

}  // namespace tessivar
