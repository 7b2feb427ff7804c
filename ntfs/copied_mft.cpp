#include "ntfs/copied_mft.h"

#include <cerrno>
#include <cstring>

#include "ntfs/mft_record.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/record_streams.h"
#include "platform/random_access_file.h"

namespace tessivar {

namespace {

using namespace ntfs;

constexpr uint32_t kSmallestRecord = 256, kLargestRecord = 65536;

// The file's records as stored, one after another from record 0.
class MftFile final : public NtfsImageSource {
 public:
  MftFile(std::shared_ptr<EvidenceRange> bytes, std::string path, uint32_t record_size)
      : bytes_(std::move(bytes)), path_(std::move(path)), record_size_(record_size) {}

  const std::string& ImagePath() const override { return path_; }
  uint32_t MftRecordSize() override { return record_size_; }
  uint64_t MftRecordCount() override { return bytes_->Size() / record_size_; }
  uint64_t ReadMftRecords(uint64_t first, uint64_t count, unsigned char* out, std::string* error) override {
    uint64_t total = MftRecordCount();
    if (first >= total) count = 0;
    uint64_t whole = std::min(count, total - std::min(first, total));
    if (whole > 0 && !bytes_->ReadAt(out, whole * record_size_, first * record_size_, error)) return 0;
    if (whole < count && error) *error = "MFT record " + std::to_string(first + whole) + " is past the end of " + path_;
    return whole;
  }
  // A copied $MFT carries no bitmap of its own records: each record's flag says whether it is in use.
  uint64_t VolumeBytes() override { return bytes_->Size(); }
  uint64_t DeviceBytes() override { return bytes_->Size(); }
  std::vector<char16_t> UpcaseTable() override { return {}; }
  bool IsCopiedMft() const override { return true; }
  std::vector<std::string> OpenedDamaged() const override {
    if (bytes_->Size() % record_size_ == 0) return {};
    return {"the copy ends inside a record (" + std::to_string(bytes_->Size() % record_size_) +
            " bytes past the last whole record were left unread)"};
  }
  bool ReadSpreadRecord(uint64_t, ImageSpreadRecord&, std::string* error) override { return Unsupported(error); }
  std::optional<std::vector<ImageFolderEntry>> ReadFolderIndex(uint64_t, std::string* error) override {
    Unsupported(error);
    return std::nullopt;
  }
  std::optional<ImageRecordFacts> ResolvePath(const std::string&, std::string* error) override {
    Unsupported(error);
    return std::nullopt;
  }
  void RememberRecord(const std::string&, const ImageRecordFacts&, std::optional<std::vector<ListedStream>>) override {}
  void ForgetPendingStreams() override {}
  std::unique_ptr<BackupReader> OpenRecords(const std::string&, bool) override { return nullptr; }
  std::unique_ptr<StreamReader> OpenStream(const std::string&, const std::string&, OpError* error) override {
    if (error) *error = {EOPNOTSUPP, "not read from the bare records"};
    return nullptr;
  }
  std::optional<int64_t> StreamSize(const std::string&, const std::string&, OpError*) override { return std::nullopt; }
  bool DeleteStream(const std::string&, const std::string&, OpError*) override { return false; }
  std::optional<int64_t> CreationTime(const std::string&) override { return std::nullopt; }

 private:
  bool Unsupported(std::string* error) const {
    if (error) *error = path_ + " is read through its records only";
    return false;
  }
  std::shared_ptr<EvidenceRange> bytes_;
  std::string path_;
  uint32_t record_size_;
};

// The record size a copy's first record gives, once record 0 is shown to be the $MFT's own; 0 when
// the bytes hold no copied $MFT.
uint32_t CopiedRecordSize(EvidenceRange& bytes) {
  unsigned char head[RecordHeader::BytesAllocated::kEnd];
  std::string why;
  if (bytes.Size() < kSmallestRecord || !bytes.ReadAt(head, sizeof head, 0, &why)) return 0;
  Bytes h(head, sizeof head);
  if (Read<RecordHeader::Magic>(h) != kRecordMagicFile) return 0;
  uint32_t size = Read<RecordHeader::BytesAllocated>(h);
  if (size < kSmallestRecord || size > kLargestRecord || (size & (size - 1)) || size > bytes.Size()) return 0;
  std::vector<unsigned char> record(size);
  if (!bytes.ReadAt(record.data(), size, 0, &why)) return 0;
  MftRecordModel model;
  if (ParseMftRecord(record.data(), record.size(), model) != MftRecordStatus::kValid || !model.has_name ||
      model.name != u"$MFT" || MftRecordNumber(model.parent_reference) != kMftRecordRoot)
    return 0;
  return size;
}

}  // namespace

bool IsCopiedMft(const std::string& path) {
  if (TypeOfFile(path) != FileType::kRegular) return false;
  std::string why;
  std::shared_ptr<EvidenceRange> bytes = OpenEvidence(path, false, &why);
  return bytes && bytes->Format() == EvidenceFormat::kRaw && CopiedRecordSize(*bytes) != 0;
}

std::unique_ptr<NtfsImageSource> OpenCopiedMftRange(std::shared_ptr<EvidenceRange> bytes, const std::string& path,
                                                     std::string* error) {
  uint32_t size = CopiedRecordSize(*bytes);
  if (size == 0) {
    if (error) *error = path + " holds no copied $MFT (its first record is not the $MFT's own)";
    return nullptr;
  }
  auto records = std::make_shared<MftFile>(std::move(bytes), path, size);
  return std::make_unique<RecordStreamSource>(std::move(records), nullptr, ClusterMap{}, true, false);
}

std::unique_ptr<NtfsImageSource> OpenCopiedMft(const std::string& path, std::string* error) {
  if (TypeOfFile(path) != FileType::kRegular) {
    if (error) *error = path + " is not a regular file";
    return nullptr;
  }
  std::shared_ptr<EvidenceRange> bytes = OpenEvidence(path, false, error);
  if (!bytes) return nullptr;
  return OpenCopiedMftRange(std::move(bytes), path, error);
}

std::optional<RecordName> ReadRecordName(NtfsImageSource& records, uint64_t record) {
  uint32_t size = records.MftRecordSize();
  if (size == 0 || size > kLargestRecord || record >= records.MftRecordCount()) return std::nullopt;
  std::vector<unsigned char> raw(size);
  if (records.ReadMftRecords(record, 1, raw.data(), nullptr) != 1) return std::nullopt;
  RecordName out;
  MftRecordModel model;
  MftRecordStatus status = ParseMftRecord(raw.data(), raw.size(), model);
  out.in_use = status == MftRecordStatus::kValid;
  if (status == MftRecordStatus::kUnused) status = ParseFreedMftRecord(raw.data(), raw.size(), model);
  if (status != MftRecordStatus::kValid) return std::nullopt;
  out.is_directory = model.is_directory;
  out.sequence = model.sequence;
  if (model.has_name) {
    out.parent_reference = model.parent_reference;
    out.name = model.name;
  }
  return out;
}

}  // namespace tessivar
