#include "gui/row_model.h"

#include "actions/snapshot_data.h"
#include "actions/stream_address.h"
#include "analysis/modern_known_streams.h"
#include "analysis/threat_rating.h"
#include "analysis/zone_origin.h"
#include "ntfs/ntfs_image.h"
#include "platform/mounts.h"
#include "platform/system.h"
#include "results/result_list.h"
#include "results/threat_level.h"
#include "scan/scan_run.h"
#include "settings/general_options.h"
#include "settings/ini_reader.h"
#include "settings/scan_options.h"

namespace tessivar::gui {
namespace {

// How the rating names a known-bad hash match in the threat information.
constexpr char kKnownBadNote[] = "Hash in known-bad list ";

}  // namespace

RowModel::RowModel()
    : list_(std::make_shared<ResultList>()),
      run_(std::make_unique<ScanRun>(list_)) {}

RowModel::~RowModel() = default;

std::string RowModel::StartScan(const std::string& location, bool whole_computer,
                                std::function<void()> on_finished) {
  ScanRequest request;
  LoadScanOptions(SettingsFolder(), request.options);
  GeneralOptions general;
  LoadGeneralOptions(SettingsFolder(), general);
  request.maximum_thread_count = general.MaximumThreadCount;
  request.analyzer = WithZoneOrigins(PerformStreamAnalysis);
  request.known_by_content = IsModernKnownStream;
  const ScanOptions& o = request.options;
  if (!o.YaraRules.empty() || !o.KnownBadHashes.empty() || !o.KnownGoodHashes.empty()) {
    auto one = [](const std::string& path) { return path.empty() ? std::vector<std::string>{} : std::vector{path}; };
    std::string error;
    auto hunt = LoadHunt(o, one(o.YaraRules), one(o.KnownBadHashes), one(o.KnownGoodHashes), &error);
    if (!hunt)
      return "The scan settings' rules or hash lists could not be used:\n" + error;
    request.hunt = std::move(hunt);
  }
  request.whole_computer = whole_computer;
  // An image file or device stands where Windows has a drive letter: it is read directly.
  // So does a disk image or a container of evidence, with every NTFS partition in it.
  // Whatever is there and isn't a folder is taken as an image; the scan opens it once and says why
  // when it holds no NTFS volume.
  if (!whole_computer && location.rfind('/', 0) == 0 && !IsDirectoryExists(location) && PathExists(location))
    request.image = location;
  else request.location = location;
  held_.reset();
  removed_ = {};
  return run_->Start(request, std::move(on_finished));
}

void RowModel::RequestStop() { run_->RequestStop(); }
bool RowModel::Running() const { return run_->Running(); }
bool RowModel::Stopped() const { return run_->Stopped(); }
ScanStatus RowModel::Status() const { return run_->Status(); }
std::string RowModel::FinalMessage() const { return run_->FinalMessage(); }
std::string RowModel::Refusal() const { return run_->Refusal(); }
bool RowModel::WaitFor(int ms) { return run_->WaitFor(ms); }

std::string RowModel::MethodNote() const {
  std::string notices = run_->DeviceNotice();
  if (run_->Method() != "device") return notices;
  return notices.empty() ? "read from the volume's device" : "read from the volume's device; " + notices;
}

ScanCounts RowModel::Counts() const {
  ScanCountValues c = run_->Counters();
  return {c.total - removed_.total, c.dangerous - removed_.dangerous, c.suspicious - removed_.suspicious,
          c.analysis - removed_.analysis, c.folders, c.files};
}

int RowModel::Count() const { return static_cast<int>(list_->Size()); }
uint64_t RowModel::ChangeCount() const { return list_->ChangeCount(); }

RowView RowModel::Row(int index) const {
  RowView view;
  if (index < 0) return view;
  std::optional<ResultRow> row = list_->At(static_cast<size_t>(index));
  if (!row) return view;
  view.cells = CellsOf(*row);
  view.cells[kColStreamPath] = DisplayStreamPath(*row);
  view.icon = row->verdict.icon;
  view.size = row->size.value_or(0);
  view.base_path = row->BasePath();
  view.key = row->id;
  return view;
}

int RowModel::IndexOf(const RowKey& key) const {
  std::optional<size_t> index = list_->IndexOf(key);
  return index ? static_cast<int>(*index) : -1;
}

int RowModel::SortByHeader(int column) { return run_->sorter().OnColumnClick(*list_, column); }
bool RowModel::SortBy(int column, bool ascending) { return run_->sorter().SortColumn(*list_, column, ascending); }
int RowModel::SortColumn() const { return run_->sorter().sort_column(); }
bool RowModel::SortAscending() const { return run_->sorter().ascending(); }

std::optional<StreamAddress> RowModel::AddressOf(const RowView& row, std::string* error) {
  held_ = list_->Find(row.key);
  if (!held_) {
    if (error) *error = "the row is no longer listed";
    return std::nullopt;
  }
  return AddressOfRow(*held_, error);
}

std::optional<StreamAddress> RowModel::WorkerAddressOf(const RowView& row, std::shared_ptr<const void>& owner,
                                                       std::string* error) {
  std::optional<ResultRow> found = list_->Find(row.key);
  if (!found) {
    if (error) *error = "the row is no longer listed";
    return std::nullopt;
  }
  owner = found->source;  // sources serve several threads; this one keeps it open
  return AddressOfRow(*found, error);
}

bool RowModel::InImage(const RowView& row) const {
  std::optional<ResultRow> found = list_->Find(row.key);
  return found && found->source && found->source->Kind() == SourceKind::kNtfsImage;
}

std::string RowModel::DeleteRefusal(const RowView& row) const {
  std::optional<ResultRow> found = list_->Find(row.key);
  if (!found || !found->source || found->source->Kind() != SourceKind::kNtfsImage) return {};
  return static_cast<const NtfsImageSource&>(*found->source).DeleteRefusal();
}

std::vector<ResultRow> RowModel::AllRows() const { return list_->Snapshot(); }

void RowModel::MarkDeleted(int index) {
  std::optional<ResultRow> row = index < 0 ? std::nullopt : list_->At(static_cast<size_t>(index));
  if (!row) return;
  RowVerdict verdict = row->verdict;
  verdict.text_color = 0;      // black on red; colours are 0x00BBGGRR
  verdict.back_color = 0x0000FF;
  list_->ApplyVerdict(row->id, std::move(verdict));
}

bool RowModel::RemoveRow(int index) {
  std::optional<ResultRow> row = index < 0 ? std::nullopt : list_->At(static_cast<size_t>(index));
  if (!row || !list_->Erase(row->id)) return false;
  ++removed_.total;
  const std::string level = CellsOf(*row)[kColThreatLevel];
  if (level == ThreatLevelText(ThreatLevel::kDangerous)) ++removed_.dangerous;
  else if (level == ThreatLevelText(ThreatLevel::kSuspicious)) ++removed_.suspicious;
  else if (level == ThreatLevelText(ThreatLevel::kNeedAnalysis)) ++removed_.analysis;
  return true;
}

StreamSnapshot RowModel::Snapshot(const RowView& row) {
  std::optional<StreamAddress> address = AddressOf(row);
  const StreamAddress* where = address ? &*address : nullptr;
  StreamSnapshot out;
  out.dump = SnapshotDumpEntries(where, row.size, row.cells[kColStreamPath]);
  VersionDetails details = SnapshotVersionDetails(where, row.cells[kColContentType]);
  out.original_name = details.original_name;
  out.company = details.company;
  if (held_ && held_->zone && held_->zone->record) out.came_from = ZoneOriginLine(*held_->zone->record);
  if (held_ && !held_->yara_matches.empty()) {
    out.matched_rules = (held_->yara_matches.size() == 1 ? "Matched YARA rule: " : "Matched YARA rules: ") +
                        JoinRuleNames(held_->yara_matches, ", ");
  }
  // A known-bad hash is the whole reason of a dangerous rating: the pane names the list.
  const std::string& info = row.cells[kColThreatInfo];
  if (size_t at = info.find(kKnownBadNote); at != std::string::npos) {
    std::string note = info.substr(at, info.find(';', at) == std::string::npos ? std::string::npos : info.find(';', at) - at);
    out.matched_rules += (out.matched_rules.empty() ? "" : "; ") + note;
  }
  return out;
}

}  // namespace tessivar::gui
