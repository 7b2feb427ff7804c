#include "cli/image_record.h"

#include <vector>

#include "ntfs/mft_record.h"
#include "ntfs/ntfs_image.h"

namespace tessivar::cli {

namespace {

NtfsImageSource* ImageSourceOf(const ResultRow& row) {
  if (!row.source || row.source->Kind() != SourceKind::kNtfsImage) return nullptr;
  return dynamic_cast<NtfsImageSource*>(row.source.get());
}

constexpr int kDataAttributeType = 128;

}  // namespace

std::optional<uint64_t> ImageRecordOf(const ResultRow& row) {
  NtfsImageSource* image = ImageSourceOf(row);
  if (!image) return std::nullopt;
  // The scan noted every record it listed: no need to open it again.
  if (auto known = image->RememberedFacts(row.BasePath())) return MftRecordNumber(known->reference);
  std::string error;
  auto facts = image->ResolvePath(row.BasePath(), &error);
  if (!facts) return std::nullopt;
  return MftRecordNumber(facts->reference);
}

std::string BodyfileInode(const ResultRow& row) {
  std::optional<uint64_t> record = ImageRecordOf(row);
  if (!record) return "0";
  std::string inode = std::to_string(*record) + "-" + std::to_string(kDataAttributeType);
  NtfsImageSource* image = ImageSourceOf(row);
  uint32_t size = image->MftRecordSize();
  if (size == 0 || size > (1u << 16)) return inode;
  std::vector<unsigned char> bytes(size);
  std::string error;
  MftRecordModel model;
  if (image->ReadMftRecords(*record, 1, bytes.data(), &error) != 1 ||
      ParseMftRecord(bytes.data(), bytes.size(), model) != MftRecordStatus::kValid)
    return inode;
  for (const auto& stream : model.streams)
    if (ImageStreamNameText(stream.name) == row.name) return inode + "-" + std::to_string(stream.attribute_id);
  return inode;  // in an extension record: the id there is not the base record's
}

}  // namespace tessivar::cli
