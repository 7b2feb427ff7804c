#include "ntfs/record_streams.h"

#include <algorithm>
#include <cerrno>

#include "ntfs/mft_record.h"
#include "ntfs/ntfs_layout.h"

namespace tessivar {

namespace {

using namespace ntfs;

constexpr uint64_t kMftRecordBitmap = 6;
constexpr uint64_t kMaxBitmapBytes = uint64_t(1) << 31;  // 16 Ti clusters
constexpr const char* kRecordAddress = "MFT record ";

void SetError(OpError* error, int code, const std::string& message) {
  if (error) *error = {code, message};
}

// The record's bytes with fixups applied, in use or not; false when it holds no file record.
bool ReadFixedRecord(NtfsImageSource& records, uint64_t record, std::vector<unsigned char>& raw, std::string* error,
                     MftRecordModel* decoded = nullptr) {
  uint32_t size = records.MftRecordSize();
  if (size == 0 || record >= records.MftRecordCount()) {
    if (error) *error = "MFT record " + std::to_string(record) + " is past the end of the $MFT";
    return false;
  }
  raw.assign(size, 0);
  if (records.ReadMftRecords(record, 1, raw.data(), error) != 1) return false;
  MftRecordModel model;
  std::vector<unsigned char> copy = raw;  // the parse applies the fixups in place
  MftRecordStatus status = ParseMftRecord(copy.data(), copy.size(), model);
  if (status == MftRecordStatus::kUnused) status = ParseFreedMftRecord(copy.data(), copy.size(), model);
  if (status != MftRecordStatus::kValid) {
    if (error) *error = "MFT record " + std::to_string(record) + " holds no file record that can be read";
    return false;
  }
  raw = std::move(copy);
  if (decoded) *decoded = std::move(model);
  return true;
}

// Record N of a path AddressRecord made.
std::optional<uint64_t> AddressedRecord(const std::string& path) {
  std::string prefix = kRecordAddress;
  if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size() || path.size() > prefix.size() + 15)
    return std::nullopt;
  uint64_t n = 0;
  for (size_t i = prefix.size(); i < path.size(); ++i) {
    if (path[i] < '0' || path[i] > '9') return std::nullopt;
    n = n * 10 + uint64_t(path[i] - '0');
  }
  return n;
}

std::vector<ListedStream> StreamsOfRecord(NtfsImageSource& records, uint64_t record) {
  std::vector<unsigned char> raw;
  std::vector<ListedStream> streams;
  if (!ReadFixedRecord(records, record, raw, nullptr)) return streams;
  std::vector<MftAttribute> attributes;
  ListMftAttributes(raw.data(), raw.size(), attributes);
  for (const auto& a : attributes)
    if (a.type == kAttrData && !a.name.empty() && a.lowest_vcn == 0)
      streams.push_back({ImageStreamNameText(a.name), std::max<int64_t>(a.data_size, 0)});
  return streams;
}

}  // namespace

bool ReadRecordLayout(NtfsImageSource& records, uint64_t record, const std::u16string& name, StreamLayout& layout,
                      bool* short_runs, OpError* error, const std::vector<uint64_t>& extensions) {
  std::vector<unsigned char> raw;
  std::string why;
  if (!ReadFixedRecord(records, record, raw, &why)) {
    SetError(error, EIO, why);
    return false;
  }
  std::vector<MftAttribute> attributes, extents;
  ListMftAttributes(raw.data(), raw.size(), attributes);  // what decodes before any damage
  for (uint64_t extension : extensions)
    if (ReadFixedRecord(records, extension, raw, nullptr)) ListMftAttributes(raw.data(), raw.size(), attributes);
  for (auto& a : attributes)
    if (a.type == kAttrData && a.name == name) extents.push_back(std::move(a));
  std::sort(extents.begin(), extents.end(), [](const MftAttribute& a, const MftAttribute& b) { return a.lowest_vcn < b.lowest_vcn; });
  if (extents.empty() || extents.front().lowest_vcn != 0) {
    SetError(error, ENOENT, "MFT record " + std::to_string(record) + " holds no stream by that name");
    return false;
  }
  layout = {};
  switch (LayoutFromExtents(extents, layout)) {
    case LayoutFault::kNone: break;
    case LayoutFault::kPacked:
      SetError(error, EOPNOTSUPP, "The stream is compressed or encrypted, which the reading of a record alone does not decode");
      return false;
    default:
      SetError(error, EIO, "The stream's runs or size in MFT record " + std::to_string(record) + " are damaged");
      return false;
  }
  if (short_runs) {
    // Runs an extension record held are gone with this record's list.
    *short_runs = false;
    for (size_t i = 1; i < layout.runs.size(); ++i)
      if (layout.runs[i].vcn != layout.runs[i - 1].vcn + layout.runs[i - 1].length) *short_runs = true;
  }
  return true;
}

std::string KeepFreeClusters(StreamLayout& layout, const ClusterMap& clusters) {
  if (layout.resident) return "whole";
  uint64_t size = clusters.cluster_size;
  if (size == 0) return "none";
  uint64_t initialized_clusters = (uint64_t(layout.initialized) + size - 1) / size;
  uint64_t free = 0, taken = 0;
  std::vector<MftRun> kept;
  for (const MftRun& run : layout.runs) {
    if (run.lcn < 0 || run.vcn >= initialized_clusters) {
      kept.push_back(run);
      continue;
    }
    uint64_t length = std::min(run.length, initialized_clusters - run.vcn);
    // Split the run where its clusters turn from free to taken. Past the bitmap every cluster
    // counts as taken, in one step: a hostile run may claim 2^48 of them.
    uint64_t mapped = uint64_t(clusters.bits.size()) * 8;
    uint64_t i = 0;
    while (i < length) {
      uint64_t at = uint64_t(run.lcn) + i;
      bool in_use = clusters.InUse(at);
      uint64_t j = at >= mapped ? length : i + 1;
      while (j < length && uint64_t(run.lcn) + j < mapped) {
        uint64_t c = uint64_t(run.lcn) + j;
        // Whole bytes of the bitmap at once where they all say the same.
        if (c % 8 == 0 && j + 8 <= length && c + 8 <= mapped && clusters.bits[c / 8] == (in_use ? 0xFF : 0x00)) {
          j += 8;
          continue;
        }
        if (clusters.InUse(c) != in_use) break;
        ++j;
      }
      kept.push_back({run.vcn + i, in_use ? -1 : run.lcn + int64_t(i), j - i});
      (in_use ? taken : free) += j - i;
      i = j;
    }
    if (length < run.length) kept.push_back({run.vcn + length, run.lcn + int64_t(length), run.length - length});
  }
  layout.runs = std::move(kept);
  if (taken == 0) return "whole";
  return free == 0 ? "none" : "partial";
}

RecordStreamSource::RecordStreamSource(std::shared_ptr<NtfsImageSource> volume, std::shared_ptr<EvidenceRange> bytes,
                                       ClusterMap clusters, bool copied_mft, bool deleted)
    : volume_(std::move(volume)),
      bytes_(std::move(bytes)),
      clusters_(std::move(clusters)),
      copied_mft_(copied_mft),
      deleted_(deleted) {}

void RecordStreamSource::AddRecord(const std::string& path, RecordRow row) {
  if (!row.extensions.empty()) {
    std::lock_guard guard(mutex_);
    extensions_[row.record] = std::move(row.extensions);
  }
  RememberRecord(path, row.facts, std::move(row.streams));
}

uint64_t RecordStreamSource::AbsentContents() const {
  std::lock_guard guard(mutex_);
  return absent_;
}

std::vector<std::string> RecordStreamSource::OpenedDamaged() const {
  std::vector<std::string> notes = volume_->OpenedDamaged();
  uint64_t absent = AbsentContents();
  if (!deleted_ && absent > 0)
    notes.push_back(std::to_string(absent) + (absent == 1 ? " stream's content lies" : " streams' contents lie") +
                    " in the volume's clusters, which a copied $MFT does not hold, so " +
                    (absent == 1 ? "it was" : "they were") + " not read");
  return notes;
}

std::string RecordStreamSource::AddressRecord(uint64_t record) {
  std::string path = kRecordAddress + std::to_string(record);
  ImageRecordFacts facts;
  facts.reference = MakeMftReference(record, 0);
  // A spread file's streams may lie in its extension records, freed with it: one pass finds them.
  std::vector<uint64_t> extensions;
  std::vector<unsigned char> raw;
  MftRecordModel base;
  if (ReadFixedRecord(*volume_, record, raw, nullptr, &base) && base.has_attribute_list) {
    uint32_t size = volume_->MftRecordSize();
    std::vector<unsigned char> other(size);
    MftRecordModel model;
    for (uint64_t r = 0; r < volume_->MftRecordCount(); ++r) {
      if (r == record || volume_->ReadMftRecords(r, 1, other.data(), nullptr) != 1) continue;
      if (ParseFreedMftRecord(other.data(), other.size(), model) != MftRecordStatus::kValid) continue;
      uint16_t named = MftSequence(model.base_reference);
      if (model.IsExtensionOf(r) && MftRecordNumber(model.base_reference) == record &&
          (named == 0 || named == base.sequence || uint16_t(named + 1) == base.sequence))
        extensions.push_back(r);
    }
  }
  remembered_.Remember(path, facts, std::nullopt);
  std::lock_guard guard(mutex_);
  if (!extensions.empty()) extensions_[record] = std::move(extensions);
  return path;
}

std::vector<uint64_t> RecordStreamSource::ExtensionsOf(uint64_t record) {
  if (!deleted_) {
    // A record in use of a copied $MFT: the extension records its attribute list names.
    ImageSpreadRecord spread;
    std::vector<uint64_t> records;
    ReadSpreadRecord(MakeMftReference(record, 0), spread, nullptr);
    for (uint64_t reference : spread.list_references) records.push_back(MftRecordNumber(reference));
    return records;
  }
  std::lock_guard guard(mutex_);
  auto it = extensions_.find(record);
  return it == extensions_.end() ? std::vector<uint64_t>{} : it->second;
}

bool RecordStreamSource::ReadSpreadRecord(uint64_t reference, ImageSpreadRecord& out, std::string* error) {
  out = {};
  std::vector<unsigned char> raw;
  MftRecordModel model;
  if (deleted_ || !ReadFixedRecord(*volume_, MftRecordNumber(reference), raw, error, &model)) {
    if (deleted_ && error) *error = "A record no longer in use is read alone";
    return false;
  }
  for (const auto& s : model.streams) out.streams.push_back({s.name, s.size});
  out.has_name = model.has_name;
  out.parent_reference = model.parent_reference;
  out.name = model.name;
  std::vector<MftAttribute> attributes;
  ListMftAttributes(raw.data(), raw.size(), attributes);
  for (const auto& a : attributes) {
    if (a.type != kAttrAttributeList) continue;
    if (!a.resident) {
      if (error) *error = "the attribute list of MFT record " + std::to_string(MftRecordNumber(reference)) +
                          " lies in the volume's clusters, which a copied $MFT does not hold";
      return false;
    }
    out.list_read = true;
    auto* bytes = reinterpret_cast<const unsigned char*>(a.value.data());
    for (uint64_t ref : AttributeListReferences(bytes, a.value.size(), &out.list_whole)) {
      bool seen = std::find(out.list_references.begin(), out.list_references.end(), ref) != out.list_references.end();
      if (MftRecordNumber(ref) != MftRecordNumber(reference) && !seen) out.list_references.push_back(ref);
    }
  }
  return true;
}

// A copied $MFT keeps no folder index: what the records say they hold, by one pass.
std::optional<std::vector<ImageFolderEntry>> RecordStreamSource::ReadFolderIndex(uint64_t reference, std::string* error) {
  if (deleted_) {
    if (error) *error = "A record no longer in use has no index to read";
    return std::nullopt;
  }
  std::vector<ImageFolderEntry> entries;
  uint32_t size = volume_->MftRecordSize();
  std::vector<unsigned char> raw(size);
  MftRecordModel model;
  for (uint64_t r = 0; r < volume_->MftRecordCount(); ++r) {
    if (volume_->ReadMftRecords(r, 1, raw.data(), nullptr) != 1) continue;
    if (ParseMftRecord(raw.data(), raw.size(), model) != MftRecordStatus::kValid || model.IsExtensionOf(r)) continue;
    if (!model.has_name || MftRecordNumber(model.parent_reference) != MftRecordNumber(reference) ||
        r == MftRecordNumber(reference))
      continue;
    entries.push_back({model.name, MakeMftReference(r, model.sequence), model.is_directory});
  }
  return entries;
}

std::optional<ImageRecordFacts> RecordStreamSource::ResolvePath(const std::string& path, std::string* error) {
  if (auto known = remembered_.Find(path)) return known;
  if (auto record = AddressedRecord(path)) {
    ImageRecordFacts facts;
    facts.reference = MakeMftReference(*record, 0);
    return facts;
  }
  if (error) *error = "No deleted file " + path + " in " + ImagePath() + " (address it by --record N)";
  return std::nullopt;
}

void RecordStreamSource::RememberRecord(const std::string& path, const ImageRecordFacts& facts,
                                        std::optional<std::vector<ListedStream>> streams) {
  uint64_t absent = 0;
  if (copied_mft_ && streams) {
    for (const auto& s : *streams) {
      StreamLayout layout;
      uint64_t record = MftRecordNumber(facts.reference);
      if (ReadRecordLayout(*volume_, record, ImageStreamNameUnits(s.name), layout, nullptr, nullptr,
                           ExtensionsOf(record)) &&
          !layout.resident)
        ++absent;
    }
  }
  {
    std::lock_guard guard(mutex_);
    absent_ += absent;
  }
  remembered_.Remember(path, facts, std::move(streams));
}

void RecordStreamSource::ForgetPendingStreams() { remembered_.ForgetPending(); }

std::string RecordStreamSource::DeleteRefusal() const {
  if (copied_mft_ && !deleted_) return ImagePath() + " is a copied $MFT: it holds file records only and is only ever read";
  return "this stream belongs to a deleted file, whose record is no longer in use: it can be read, saved and hashed, "
         "never deleted";
}

std::unique_ptr<BackupReader> RecordStreamSource::OpenRecords(const std::string& path, bool) {
  if (auto listed = remembered_.TakeListed(path)) return listed;
  auto facts = ResolvePath(path, nullptr);
  if (!facts) return nullptr;
  std::vector<ListedStream> streams;
  std::vector<uint64_t> records{MftRecordNumber(facts->reference)};
  for (uint64_t extension : ExtensionsOf(records[0])) records.push_back(extension);
  for (uint64_t r : records)
    for (auto& s : StreamsOfRecord(*volume_, r)) streams.push_back(std::move(s));
  return std::make_unique<ListedStreamReader>(streams);
}

bool RecordStreamSource::Recover(const std::string& base, const std::string& name, StreamLayout& layout,
                                 RecordOrigin& origin, OpError* error) {
  std::string why;
  auto facts = ResolvePath(base, &why);
  if (!facts) {
    SetError(error, ENOENT, why);
    return false;
  }
  origin.record = MftRecordNumber(facts->reference);
  origin.deleted = deleted_;
  origin.copied_mft = copied_mft_;
  bool cut = false;
  if (!ReadRecordLayout(*volume_, origin.record, ImageStreamNameUnits(name), layout, &cut, error,
                        ExtensionsOf(origin.record)))
    return false;
  if (layout.resident) {
    origin.recovery = "whole";
  } else if (copied_mft_ || !bytes_) {
    origin.recovery = "none";
    origin.note = "its content lies in the volume's clusters, which a copied $MFT does not hold";
  } else {
    // What the record's runs don't reach reads as zeros, and is said.
    uint64_t mapped = 0;
    for (const auto& r : layout.runs) mapped = std::max(mapped, r.vcn + r.length);
    if (mapped < uint64_t(1) << 47 && mapped * clusters_.cluster_size < uint64_t(layout.initialized)) cut = true;
    layout.runs.push_back({mapped, -1, (uint64_t(1) << 48) - mapped});
    origin.recovery = KeepFreeClusters(layout, clusters_);
    if (origin.recovery == "whole" && cut) origin.recovery = "partial";
    if (origin.recovery == "none") origin.note = "its clusters were since given to other files";
    else if (origin.recovery == "partial")
      origin.note = cut ? "part of its runs lay in records since freed; those bytes read as zeros"
                        : "some of its clusters were since given to other files; those bytes read as zeros";
  }
  return true;
}

std::unique_ptr<StreamReader> RecordStreamSource::OpenStream(const std::string& base, const std::string& name,
                                                             OpError* error) {
  StreamLayout layout;
  RecordOrigin origin;
  if (!Recover(base, name, layout, origin, error)) return nullptr;
  if (origin.recovery == "none") {
    SetError(error, ENODATA, "The stream " + base + ":" + name + " can't be recovered: " + origin.note);
    return nullptr;
  }
  return OpenLayoutReader(bytes_, clusters_.cluster_size, std::move(layout));
}

std::optional<int64_t> RecordStreamSource::StreamSize(const std::string& base, const std::string& name, OpError* error) {
  StreamLayout layout;
  RecordOrigin origin;
  if (!Recover(base, name, layout, origin, error)) return std::nullopt;
  return layout.size;
}

bool RecordStreamSource::DeleteStream(const std::string& base, const std::string& name, OpError* error) {
  SetError(error, EROFS, "The stream " + base + ":" + name + " can't be deleted: " + DeleteRefusal());
  return false;
}

FileTimes RecordStreamSource::Times(const std::string& path) {
  auto facts = ResolvePath(path, nullptr);
  if (!facts) return {};
  return {facts->creation_time,  facts->modification_time,  facts->access_time,  facts->change_time,
          facts->creation_ticks, facts->modification_ticks, facts->access_ticks, facts->change_ticks};
}

std::optional<RecordOrigin> RecordStreamSource::OriginOf(const std::string& base, const std::string& name) {
  StreamLayout layout;
  RecordOrigin origin;
  if (!Recover(base, name, layout, origin, nullptr)) {
    if (!origin.record) return std::nullopt;
    origin.recovery = "none";
    origin.note = "its record no longer holds the stream whole";
  }
  return origin;
}

std::shared_ptr<RecordStreamSource> OpenDeletedStreams(std::shared_ptr<NtfsImageSource> volume, std::string* error) {
  if (volume->IsCopiedMft())
    return std::make_shared<RecordStreamSource>(std::move(volume), nullptr, ClusterMap{}, true, true);
  std::shared_ptr<EvidenceRange> bytes = volume->VolumeRange(error);
  if (!bytes) return nullptr;
  unsigned char boot[BootSector::kSize];
  std::string why;
  if (!bytes->ReadAt(boot, sizeof boot, 0, &why)) {
    if (error) *error = "Can't read the boot sector of " + volume->ImagePath() + ": " + why;
    return nullptr;
  }
  Bytes b(boot, sizeof boot);
  uint64_t sector = Read<BootSector::BytesPerSector>(b);
  uint8_t per_cluster = Read<BootSector::SectorsPerCluster>(b);
  uint64_t sectors = per_cluster > 0x80 ? 1ULL << std::min(256 - per_cluster, 31) : per_cluster;
  ClusterMap clusters;
  clusters.cluster_size = sector * sectors;
  if (sector < 256 || sector > 4096 || (sector & (sector - 1)) || sectors == 0 || (sectors & (sectors - 1)) ||
      clusters.cluster_size > (2u << 20)) {
    if (error) *error = "The boot sector of " + volume->ImagePath() + " gives no usable cluster size";
    return nullptr;
  }
  // $Bitmap tells which clusters still belong to no file.
  StreamLayout layout;
  OpError failed;
  bool cut = false;
  uint64_t clusters_in_volume = volume->VolumeBytes() / clusters.cluster_size;
  if (!ReadRecordLayout(*volume, kMftRecordBitmap, u"", layout, &cut, &failed) || cut ||
      uint64_t(layout.size) < (clusters_in_volume + 7) / 8 || uint64_t(layout.size) > kMaxBitmapBytes) {
    if (error)
      *error = "The cluster bitmap ($Bitmap) of " + volume->ImagePath() + " can't be read" +
               (failed.message.empty() ? "" : " (" + failed.message + ")");
    return nullptr;
  }
  clusters.bits.resize(size_t((clusters_in_volume + 7) / 8));
  auto reader = OpenLayoutReader(bytes, clusters.cluster_size, std::move(layout));
  size_t done = 0;
  while (reader && done < clusters.bits.size()) {
    ssize_t got = reader->Read(clusters.bits.data() + done, clusters.bits.size() - done);
    if (got <= 0) break;
    done += size_t(got);
  }
  if (done < clusters.bits.size()) {
    if (error) *error = "The cluster bitmap ($Bitmap) of " + volume->ImagePath() + " can't be read whole";
    return nullptr;
  }
  uint64_t unlisted = volume->UnlistedOffset();
  auto source = std::make_shared<RecordStreamSource>(std::move(volume), std::move(bytes), std::move(clusters), false, true);
  source->SetUnlistedOffset(unlisted);  // its rows say where the volume lies, as the volume's own do
  return source;
}

}  // namespace tessivar
