#include "cli/row_journal.h"

#include <set>

#include "ntfs/ntfs_image.h"
#include "ntfs/usn_journal_bytes.h"

namespace tessivar::cli {

namespace {

NtfsImageSource* ImageOf(const ResultRow& row) {
  if (!row.source || row.source->Kind() != SourceKind::kNtfsImage) return nullptr;
  return dynamic_cast<NtfsImageSource*>(row.source.get());
}

}  // namespace

RowJournal::RowJournal(const std::vector<ResultRow>& rows) {
  std::set<NtfsImageSource*> read;
  for (const auto& row : rows) {
    NtfsImageSource* image = ImageOf(row);
    if (!image || !read.insert(image).second) continue;
    auto journal = OpenVolumeJournal(*image, nullptr);
    if (!journal) continue;
    ReadUsnJournal(*journal, [this, image](const UsnRecord& r) {
      if (!(r.reason & kUsnNamedStreamReasons) || !r.timestamp || r.file_id_high != 0) return;
      Span& span = spans_[{image, r.file_reference}];
      span.first = std::min(span.first, *r.timestamp);
      span.last = std::max(span.last, *r.timestamp);
    });
  }
}

std::optional<std::pair<std::string, std::string>> RowJournal::Of(const ResultRow& row) const {
  NtfsImageSource* image = ImageOf(row);
  if (!image || spans_.empty()) return std::nullopt;
  auto facts = image->ResolvePath(row.BasePath(), nullptr);
  if (!facts) return std::nullopt;
  auto it = spans_.find({image, facts->reference});
  if (it == spans_.end()) return std::nullopt;
  return std::pair{NtfsTimeText(it->second.first), NtfsTimeText(it->second.last)};
}

}  // namespace tessivar::cli
