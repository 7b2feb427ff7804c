#pragma once
// Streams read from their MFT records alone, by record number: the records no longer in use that a
// scan of deleted files lists, and the records of a copied $MFT. A resident value is read from the
// record; runs from the volume's clusters where the volume is there, and only the clusters its
// $Bitmap still marks free: a cluster since given to another file holds that file's bytes.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "evidence/evidence.h"
#include "ntfs/cluster_stream.h"
#include "ntfs/ntfs_image.h"

namespace tessivar {

// The volume's cluster allocation, from $Bitmap: bit c % 8 of byte c / 8 is set when cluster c is
// in use. A cluster past the bitmap counts as in use: nothing says it is free.
struct ClusterMap {
  uint64_t cluster_size = 0;
  std::vector<uint8_t> bits;
  bool InUse(uint64_t cluster) const { return cluster / 8 >= bits.size() || (bits[cluster / 8] >> (cluster % 8) & 1); }
};

// The $DATA attribute `name` of record `record` as that record alone lays it out (in use or not),
// with the extents `extensions` hold (extension records of it, checked by the caller): the first
// extent gives the sizes; runs none of them holds set `*short_runs`. False with `error` set when
// the record or the attribute can't be read.
bool ReadRecordLayout(NtfsImageSource& records, uint64_t record, const std::u16string& name, StreamLayout& layout,
                      bool* short_runs, OpError* error, const std::vector<uint64_t>& extensions = {});

// How much of a stream the volume still holds as its own: "whole", "partial" or "none". Runs over
// clusters now in use are turned into zeros (never read), so nothing read belongs to another file.
std::string KeepFreeClusters(StreamLayout& layout, const ClusterMap& clusters);

// One record's streams as a scan lists them, for RecordStreamSource::AddRecord.
struct RecordRow {
  uint64_t record = 0;
  ImageRecordFacts facts;
  std::vector<ListedStream> streams;
  std::vector<uint64_t> extensions;  // its extension records no longer in use, which hold streams too
};

class RecordStreamSource final : public NtfsImageSource {
 public:
  // Over the records of `volume`. `bytes` is the volume's range and `clusters` its allocation;
  // null and empty for a copied $MFT, whose non-resident streams then read as "none". `deleted`:
  // the records no longer in use; else the records in use of a copied $MFT, read as a volume.
  RecordStreamSource(std::shared_ptr<NtfsImageSource> volume, std::shared_ptr<EvidenceRange> bytes,
                     ClusterMap clusters, bool copied_mft, bool deleted);

  // Notes the record behind `path`, which this source then lists and reads.
  void AddRecord(const std::string& path, RecordRow row);
  // The path by which a stream command reaches record `record` ("MFT record N").
  std::string AddressRecord(uint64_t record);
  // Streams listed whose content isn't there (only a copied $MFT has such).
  uint64_t AbsentContents() const;
  bool IsCopiedMft() const override { return copied_mft_; }
  std::vector<std::string> OpenedDamaged() const override;

  const std::string& ImagePath() const override { return volume_->ImagePath(); }
  int Partition() const override { return volume_->Partition(); }
  uint32_t MftRecordSize() override { return volume_->MftRecordSize(); }
  uint64_t MftRecordCount() override { return volume_->MftRecordCount(); }
  uint64_t ReadMftRecords(uint64_t first, uint64_t count, unsigned char* out, std::string* error) override {
    return volume_->ReadMftRecords(first, count, out, error);
  }
  uint64_t VolumeBytes() override { return volume_->VolumeBytes(); }
  uint64_t DeviceBytes() override { return volume_->DeviceBytes(); }
  std::vector<char16_t> UpcaseTable() override { return volume_->UpcaseTable(); }
  bool ReadSpreadRecord(uint64_t, ImageSpreadRecord&, std::string* error) override;
  std::optional<std::vector<ImageFolderEntry>> ReadFolderIndex(uint64_t, std::string* error) override;
  std::optional<ImageRecordFacts> ResolvePath(const std::string& path, std::string* error) override;
  void RememberRecord(const std::string& path, const ImageRecordFacts& facts,
                      std::optional<std::vector<ListedStream>> streams) override;
  std::optional<ImageRecordFacts> RememberedFacts(const std::string& path) override { return remembered_.Find(path); }
  void ForgetPendingStreams() override;
  std::string DeleteRefusal() const override;

  std::unique_ptr<BackupReader> OpenRecords(const std::string& path, bool is_folder) override;
  std::unique_ptr<StreamReader> OpenStream(const std::string& base, const std::string& name, OpError* error) override;
  std::optional<int64_t> StreamSize(const std::string& base, const std::string& name, OpError* error) override;
  bool DeleteStream(const std::string& base, const std::string& name, OpError* error) override;
  std::optional<int64_t> CreationTime(const std::string& path) override { return Times(path).created; }
  FileTimes Times(const std::string& path) override;
  std::optional<RecordOrigin> OriginOf(const std::string& base, const std::string& name) override;

 private:
  // The stream's layout with the clusters it no longer owns zeroed, and how much is left.
  bool Recover(const std::string& base, const std::string& name, StreamLayout& layout, RecordOrigin& origin,
               OpError* error);

  std::shared_ptr<NtfsImageSource> volume_;
  std::shared_ptr<EvidenceRange> bytes_;
  ClusterMap clusters_;
  bool copied_mft_, deleted_;
  uint64_t absent_ = 0;
  // The extension records whose streams are a base record's too.
  std::vector<uint64_t> ExtensionsOf(uint64_t record);

  RememberedRecords remembered_;
  mutable std::mutex mutex_;  // absent_ and extensions_
  std::unordered_map<uint64_t, std::vector<uint64_t>> extensions_;  // base record -> its freed extension records
};

// The reader of `volume`'s deleted records: its clusters and $Bitmap are read first. Null with
// `error` set when they can't be (nothing read could then be trusted).
std::shared_ptr<RecordStreamSource> OpenDeletedStreams(std::shared_ptr<NtfsImageSource> volume, std::string* error);

}  // namespace tessivar
