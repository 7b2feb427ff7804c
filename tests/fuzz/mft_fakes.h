#pragma once
// An NTFS image source over $MFT records held in memory, for the targets that run the image scan
// without a volume: the records are what the input gives, everything else is empty.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ntfs/ntfs_image.h"
#include "ntfs/mft_record.h"

namespace tessivar {

class MemoryMftSource : public NtfsImageSource {
 public:
  static constexpr uint32_t kRecordSize = 1024;

  // Records by number; the ones not given read as zeros (unused).
  std::map<uint64_t, std::string> records;

  const std::string& ImagePath() const override { return path_; }
  uint32_t MftRecordSize() override { return kRecordSize; }
  uint64_t MftRecordCount() override { return records.empty() ? 0 : records.rbegin()->first + 1; }
  uint64_t ReadMftRecords(uint64_t first, uint64_t count, unsigned char* out, std::string*) override {
    for (uint64_t i = 0; i < count; ++i) {
      auto it = records.find(first + i);
      std::string bytes = it == records.end() ? std::string() : it->second;
      bytes.resize(kRecordSize, '\0');
      std::copy(bytes.begin(), bytes.end(), out + i * kRecordSize);
    }
    return count;
  }
  uint64_t VolumeBytes() override { return 1 << 20; }
  uint64_t DeviceBytes() override { return 1 << 20; }
  std::vector<char16_t> UpcaseTable() override {
    std::vector<char16_t> table(128);
    for (char16_t c = 0; c < 128; ++c) table[c] = (c >= u'a' && c <= u'z') ? c - 32 : c;
    return table;
  }
  // Stands in for libntfs-3g's assembly of a spread file: the base record's streams plus those of
  // every record in the input that names it as base, so the input steers what the scan is given.
  bool ReadSpreadRecord(uint64_t reference, ImageSpreadRecord& out, std::string* error) override {
    MftRecordModel base;
    if (!Decode(MftRecordNumber(reference), base) || base.sequence != MftSequence(reference)) {
      if (error) *error = "the base record can't be read";
      return false;
    }
    out = {};
    auto take = [&out](const MftRecordModel& m) {
      for (const auto& s : m.streams) out.streams.push_back({s.name, s.size});
      if (!out.has_name && m.has_name) {
        out.has_name = true;
        out.parent_reference = m.parent_reference;
        out.name = m.name;
      }
    };
    take(base);
    for (const auto& [number, bytes] : records) {
      MftRecordModel extension;
      if (number != MftRecordNumber(reference) && Decode(number, extension) &&
          MftRecordNumber(extension.base_reference) == MftRecordNumber(reference) && extension.IsExtensionOf(number))
        take(extension);
    }
    return true;
  }
  // A folder's index: the records of the input whose primary name names it as parent.
  std::optional<std::vector<ImageFolderEntry>> ReadFolderIndex(uint64_t reference, std::string*) override {
    std::vector<ImageFolderEntry> entries;
    for (const auto& [number, bytes] : records) {
      MftRecordModel m;
      if (Decode(number, m) && m.has_name && MftRecordNumber(m.parent_reference) == MftRecordNumber(reference))
        entries.push_back({m.name, MakeMftReference(number, m.sequence), m.is_directory});
    }
    return entries;
  }
  std::optional<ImageRecordFacts> ResolvePath(const std::string&, std::string* error) override {
    if (error) *error = "no lookup by name here";
    return std::nullopt;
  }
  void RememberRecord(const std::string& path, const ImageRecordFacts&,
                      std::optional<std::vector<ListedStream>> streams) override {
    if (streams) pending_[path] = std::move(*streams);
  }
  void ForgetPendingStreams() override { pending_.clear(); }

  std::unique_ptr<BackupReader> OpenRecords(const std::string& path, bool) override {
    auto it = pending_.find(path);
    if (it == pending_.end()) return nullptr;
    auto reader = std::make_unique<ListedStreamReader>(it->second);
    pending_.erase(it);
    return reader;
  }
  std::unique_ptr<StreamReader> OpenStream(const std::string&, const std::string&, OpError*) override { return nullptr; }
  std::optional<int64_t> StreamSize(const std::string&, const std::string&, OpError*) override { return std::nullopt; }
  bool DeleteStream(const std::string&, const std::string&, OpError*) override { return false; }
  std::optional<int64_t> CreationTime(const std::string&) override { return std::nullopt; }

 private:
  bool Decode(uint64_t number, MftRecordModel& model) const {
    auto it = records.find(number);
    if (it == records.end()) return false;
    std::string bytes = it->second;
    bytes.resize(kRecordSize, '\0');
    return ParseMftRecord(reinterpret_cast<unsigned char*>(bytes.data()), kRecordSize, model) == MftRecordStatus::kValid;
  }

  std::string path_ = "/memory.img";
  std::map<std::string, std::vector<ListedStream>> pending_;
};

}  // namespace tessivar
