#include "scan/scan_run.h"

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <type_traits>
#include <unordered_set>
#include <variant>

#include "scan/evidence_volumes.h"
#include "scan/stream_readback.h"
#include "platform/system.h"
#include "scan/location.h"
#include "scan/mft_scan.h"
#include "scan/whole_computer.h"

namespace tessivar {

// Hands rows on to the request's feed; holds them while they may still be dropped.
class RowFeedGate {
 public:
  explicit RowFeedGate(ScanEngine::RowFeed out) : out_(std::move(out)) {}
  void operator()(const std::vector<RowId>& rows) {
    {
      std::lock_guard lock(mutex_);
      if (holding_) {
        held_.insert(held_.end(), rows.begin(), rows.end());
        return;
      }
    }
    out_(rows);
  }
  void Hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  // Hands on what was held when `keep`, else forgets it.
  void Release(bool keep) {
    std::vector<RowId> held;
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
      held.swap(held_);
    }
    if (keep && !held.empty()) out_(held);
  }

 private:
  ScanEngine::RowFeed out_;
  std::mutex mutex_;
  bool holding_ = false;
  std::vector<RowId> held_;
};

std::string FinalScanMessage(int rows, bool stopped, int32_t total, bool incomplete) {
  if (rows == 0) return kMsgNothingFound;
  char text[160];
  // An incomplete scan's reasons follow the count, never a word of completion before it.
  if (!stopped && incomplete) {
    std::snprintf(text, sizeof text, "Tessivar has discovered %d hidden streams during the scan.", total);
    return text;
  }
  std::snprintf(text, sizeof text, "Scanning is %s. Tessivar has discovered %d hidden streams during the scan.",
                stopped ? "aborted" : "completed", total);
  return text;
}

std::string IncompleteWhy(const std::string& reasons, size_t unreadable_paths) {
  std::string why = reasons;
  if (unreadable_paths > 0)
    why += (why.empty() ? "" : "; ") + std::to_string(unreadable_paths) +
           (unreadable_paths == 1 ? " path" : " paths") + " could not be read";
  return why;
}

ScanRun::ScanRun(std::shared_ptr<ResultList> list, std::shared_ptr<SourceRegistry> sources)
    : list_(std::move(list)), sources_(std::move(sources)) {}

ScanRun::ScanRun(std::shared_ptr<ResultList> list)
    : list_(std::move(list)), sources_(std::make_shared<SourceRegistry>()), fresh_mount_table_(true) {}

ScanRun::~ScanRun() {
  RequestStop();
  Wait();
}

std::string ScanRun::Start(const ScanRequest& request, std::function<void()> on_finished) {
  // The flag is taken here, not by the thread, so a second start in between can't slip through.
  bool expected = false;
  if (!in_progress_.compare_exchange_strong(expected, true)) return kMsgAlreadyRunning;
  Wait();  // the previous scan's thread has done its work; let it end
  // Rows of earlier scans keep their own sources, so the old table may go.
  if (fresh_mount_table_) sources_ = std::make_shared<SourceRegistry>();
  ScanLocation where{request.location, request.image, request.whole_computer, request.mount_way,
                     request.options.ScanSubfolders};
  std::variant<ScanTarget, std::string> door = ClassifyLocation(where, *sources_);
  if (auto* refusal = std::get_if<std::string>(&door)) {
    in_progress_ = false;
    return *refusal;
  }
  // A partition or an offset is asked of a disk: a bare volume is refused as one when opened.
  if (auto* volume = std::get_if<VolumeTarget>(&std::get<ScanTarget>(door));
      volume && (request.partition > 0 || request.offset || request.sweep))
    door = ScanTarget{DiskTarget{volume->path, volume->inside}};
  {
    std::lock_guard done(done_mutex_);
    finished_ = false;
  }
  std::lock_guard lock(mutex_);
  image_.reset();
  disk_.reset();
  device_.reset();
  method_.clear();
  device_notices_.clear();
  refusal_.clear();
  incomplete_reasons_.clear();
  snapshots_.clear();
  all_shadow_rows_ = request.all_shadow_rows;
  disk_opening_ = {request.sweep, {}, request.partition, request.offset};
  swept_ = 0;
  sweep_total_ = 0;
  engine_ = ScanEngine::Create(list_, sources_);
  engine_->SetOptions(request.options);
  engine_->SetMaximumThreadCount(request.maximum_thread_count);
  engine_->SetFavoritesPath(request.favorites_path);
  if (request.analyzer) engine_->SetAnalyzer(request.analyzer);
  engine_->SetHunt(request.hunt);
  engine_->SetContentKnownCheck(request.known_by_content);
  feed_gate_ = request.row_feed ? std::make_shared<RowFeedGate>(request.row_feed) : nullptr;
  if (feed_gate_) engine_->SetRowFeed([gate = feed_gate_](const std::vector<RowId>& rows) { (*gate)(rows); });
  engine_->counters().Reset();
  final_message_.clear();
  try {
    thread_ = std::thread(&ScanRun::ScannerThread, this, std::get<ScanTarget>(std::move(door)), std::move(on_finished));
  } catch (const std::system_error& e) {  // no room for another thread
    in_progress_ = false;
    std::lock_guard done(done_mutex_);
    finished_ = true;
    return std::string("The scan could not start: ") + std::strerror(e.code().value());
  }
  return {};
}

std::string ScanRun::OpenTarget(const ScanTarget& target) {
  std::string error;
  std::shared_ptr<NtfsImageSource> image;
  std::shared_ptr<EvidenceDisk> disk;
  std::shared_ptr<DevicePlan> device;
  if (const auto* volume = std::get_if<VolumeTarget>(&target)) {
    image = OpenNtfsImage(volume->path, &error);
    if (!image) return error;
    // A folder the image does not hold is refused as a missing location is, not scanned as empty.
    std::string inside = volume->inside;
    while (inside.size() > 1 && inside.back() == '/') inside.pop_back();
    if (!inside.empty() && inside != "/" && inside != kOrphanFolder) {
      std::string why;
      auto facts = image->ResolvePath(inside, &why);
      if (!facts) return volume->path + ": " + inside + ": no such folder in the image";
      if (!facts->is_folder) return volume->path + ": " + inside + " is not a folder in the image";
    }
  } else if (const auto* evidence = std::get_if<DiskTarget>(&target)) {
    disk = std::make_shared<EvidenceDisk>();
    DiskOpening how;
    std::shared_ptr<ScanEngine> engine;
    {
      std::lock_guard lock(mutex_);
      how = disk_opening_;
      engine = engine_;
    }
    how.progress = [this, engine](uint64_t searched, uint64_t total) {
      swept_ = searched;
      sweep_total_ = total;
      return !engine->StopRequested();
    };
    if (!OpenEvidenceDisk(evidence->path, *disk, &error, how)) return error;
  } else if (const auto* folder = std::get_if<FolderTarget>(&target)) {
    device = std::make_shared<DevicePlan>(PlanDeviceScan(folder->where, folder->way, *sources_, folder->mounts_below));
  }
  std::lock_guard lock(mutex_);
  if (device) method_ = device->image ? "device" : device->incomplete.empty() ? "walk" : "none";
  else if (!std::holds_alternative<WholeComputerTarget>(target)) method_ = "walk";
  image_ = std::move(image);
  disk_ = std::move(disk);
  device_ = std::move(device);
  return {};
}

void ScanRun::ScannerThread(ScanTarget target, std::function<void()> on_finished) {
  std::shared_ptr<ScanEngine> engine;
  {
    std::lock_guard lock(mutex_);
    engine = engine_;
  }
  engine->ClearStop();
  std::string where = std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, FolderTarget>) return t.where.given;
        else if constexpr (std::is_same_v<T, WholeComputerTarget>) return "";
        else return t.path;
      },
      target);
  std::string refusal;
  try {
    refusal = OpenTarget(target);
  } catch (const std::bad_alloc&) {
    refusal = where + ": memory ran out while opening it (" + std::string(std::strerror(ENOMEM)) + ")";
  }
  if (!refusal.empty()) {
    // Nothing was listed: the previous scan's rows stay as they were.
    {
      std::lock_guard lock(mutex_);
      refusal_ = refusal;
    }
    Finish(std::move(refusal), on_finished);
    return;
  }
  list_->Clear();
  engine->MarkStart();
  try {
    ScanSources(*engine, target);
  } catch (const std::bad_alloc&) {
    engine->RecordOutOfMemory(where);
  }
  engine->WaitForWorkers();
  engine->MarkEnd();
  if (engine->OutOfMemory())
    NoteIncomplete(where, "memory ran out, so not everything was listed (" + std::string(std::strerror(ENOMEM)) + ")");
  if (int32_t unfinished = engine->UnfinishedHunts(); unfinished > 0)
    NoteIncomplete(where, "the rules could not finish on " + std::to_string(unfinished) +
                              (unfinished == 1 ? " stream" : " streams"));
  std::string incomplete = IncompleteWhy(IncompleteReason(), engine->ErrorCount());
  // A stopped scan saw only part of the location: never "completed".
  engine->DisplayScanStatistics(engine->StopRequested() ? "stopped" : incomplete.empty() ? "completed" : "incomplete");

  // Dangerous streams first.
  sorter_.SortColumn(*list_, kColThreatLevel, true);

  std::string message = FinalScanMessage(static_cast<int>(list_->Size()), engine->StopRequested(),
                                         engine->counters().total.load(), !incomplete.empty());
  // What could not be seen is said with the result, never left for a clean one.
  if (!incomplete.empty()) message += (message.back() == '.' ? " " : ". ") + std::string("The scan is incomplete: ") + incomplete;
  // What the disk's tables say against each other, and volumes none of them lists.
  if (auto layout = Layout(); layout && !layout->notes.empty()) {
    message += (message.back() == '.' ? " " : ". ") + std::string("The disk's layout:");
    for (size_t i = 0; i < layout->notes.size(); ++i) message += (i ? "; " : " ") + layout->notes[i];
  }
  Finish(std::move(message), on_finished);
}

void ScanRun::Finish(std::string message, const std::function<void()>& on_finished) {
  {
    std::lock_guard lock(mutex_);
    final_message_ = std::move(message);
  }
  in_progress_ = false;
  {
    std::lock_guard done(done_mutex_);
    finished_ = true;
  }
  done_.notify_all();
  if (on_finished) on_finished();
}

void ScanRun::ScanSources(ScanEngine& engine, const ScanTarget& target) {
  std::shared_ptr<NtfsImageSource> image;
  std::shared_ptr<EvidenceDisk> disk;
  std::shared_ptr<DevicePlan> device;
  {
    std::lock_guard lock(mutex_);
    image = image_;
    disk = disk_;
    device = device_;
  }
  if (const auto* volume = std::get_if<VolumeTarget>(&target)) {
    ImageScanResult result = ScanNtfsImage(engine, *image, volume->inside);
    if (!result.complete && !engine.StopRequested()) NoteIncomplete(image->ImagePath(), result);
    if (engine.options().ShadowCopies && !engine.StopRequested()) {
      std::string error;
      std::shared_ptr<EvidenceRange> range = OpenEvidence(volume->path, false, &error);
      if (range) ScanShadows(engine, *image, range, volume->path, 0, volume->inside);
      else NoteIncomplete(volume->path, volume->path + ": its shadow copies can't be read (" + error + ")");
    }
  } else if (const auto* evidence = std::get_if<DiskTarget>(&target)) {
    // With no analyzer at all the engine hunts nothing, so the wrapper must not stand in for one.
    if (engine.analyzer()) engine.SetAnalyzer(ReadingStreamsWhole(engine.analyzer()));
    ScanEvidenceDisk(engine, *disk, evidence->path, evidence->inside);
  } else if (const auto* whole = std::get_if<WholeComputerTarget>(&target)) {
    ScanWholeComputer(engine, whole->way);
  } else {
    const auto& folder = std::get<FolderTarget>(target);
    // Mounts below the location are never entered by a walk: each is scanned by its own way.
    std::unordered_set<std::string> points;
    for (const auto& m : sources_->mounts()) points.insert(m.mount_point);
    engine.SetSeparateRoots(std::move(points));
    if (!ScanMountByItsWay(engine, *device)) {
      std::lock_guard lock(mutex_);
      method_ = "walk";
    }
    ScanMountsBelow(engine, device->where.real, folder.way, {});
  }
}

namespace {

// --via-device speaks of NTFS mounts: the others a scan meets on its way are walked without a word.
MountWay WayBelow(const ResolvedLocation& where, MountWay way) {
  bool ntfs = where.kind == SourceKind::kNtfs3gWindows || where.kind == SourceKind::kNtfs3gXattr ||
              where.kind == SourceKind::kNtfsNoStreams;
  return ntfs ? way : MountWay::kMount;
}

}  // namespace

void ScanRun::NoteDevice(std::string why) {
  std::lock_guard lock(mutex_);
  device_notices_.push_back(std::move(why));
}

void ScanRun::NoteIncomplete(const std::string& where, std::string why) {
  std::lock_guard lock(mutex_);
  incomplete_reasons_.push_back({where, std::move(why)});
}

void ScanRun::NoteIncomplete(const std::string& where, const ImageScanResult& result) {
  std::vector<std::string> reasons = result.problems;
  if (reasons.empty()) reasons.push_back(where + " could not be read whole");
  for (auto& why : reasons) NoteIncomplete(where, std::move(why));
}

bool ScanRun::ScanMountByItsWay(ScanEngine& engine, DevicePlan& plan) {
  if (!plan.notice.empty()) NoteDevice(plan.notice);
  if (!plan.incomplete.empty()) {
    NoteIncomplete(plan.where.real, plan.incomplete);
    return true;
  }
  if (!plan.image) {
    bool ntfs = plan.where.kind == SourceKind::kNtfs3gWindows || plan.where.kind == SourceKind::kNtfs3gXattr ||
                plan.where.kind == SourceKind::kNtfsNoStreams;
    if (engine.options().DeletedFiles && ntfs)
      NoteIncomplete(plan.where.real, plan.where.real + ": deleted files' streams can only be read through the device "
                                                        "behind an NTFS mount, and this location was walked");
    engine.WalkLocation(plan.where.real);
    engine.WaitForWorkers();
    return true;
  }
  ScanCountValues before = engine.counters().Load();
  size_t first_error = engine.ErrorCount();
  std::shared_ptr<RowFeedGate> gate;
  {
    std::lock_guard lock(mutex_);
    gate = feed_gate_;
  }
  if (gate) gate->Hold();
  ImageScanResult result = ScanNtfsImage(engine, *plan.image, plan.inside, &plan.view);
  bool hidden = plan.where.kind == SourceKind::kNtfsNoStreams;
  bool kept = result.complete || engine.StopRequested() || hidden;
  if (gate) gate->Release(kept);
  if (result.complete || engine.StopRequested()) return true;
  if (hidden) {
    // Nothing else can show this volume: what was read stays, and the scan says it isn't whole.
    NoteIncomplete(plan.where.mount->mount_point, plan.where.mount->mount_point + " (" + DriverName(*plan.where.mount, plan.where.kind) +
                   ", device " + plan.where.device + "): " + result.Error());
    return true;
  }
  // Whatever the device gave is dropped, found by its source (a sort may have moved the rows),
  // and the walk lists everything again.
  for (const auto& row : list_->Snapshot())
    if (row.source.get() == plan.owner.get()) list_->Erase(row.id);
  engine.counters().Store(before);
  engine.DropErrorsAfter(first_error);
  engine.WalkLocation(plan.where.real);
  engine.WaitForWorkers();
  NoteDevice("walking " + plan.view.mount_point + ": " + result.Error());
  return false;
}

void ScanRun::ScanMountsBelow(ScanEngine& engine, const std::string& folder, MountWay way,
                              const std::unordered_set<std::string>& elsewhere) {
  if (!engine.options().ScanSubfolders) return;
  std::vector<std::string> below = MountsBelow(folder, *sources_);
  for (const auto& point : below) {
    if (engine.StopRequested()) return;
    if (elsewhere.count(point) || !IsDirectoryExists(point)) continue;
    ResolvedLocation where = ResolveLocation(point, *sources_);
    if (where.kind == SourceKind::kNone) continue;  // can't hold named streams: kept out, as a walk keeps it
    std::vector<std::string> under;
    for (const auto& other : below)
      if (other.size() > point.size() && other.compare(0, point.size(), point) == 0 && other[point.size()] == '/')
        under.push_back(other);
    DevicePlan plan = PlanDeviceScan(where, WayBelow(where, way), *sources_, under);
    ScanMountByItsWay(engine, plan);
  }
}

void ScanRun::ScanEvidenceDisk(ScanEngine& engine, EvidenceDisk& disk, const std::string& path,
                               const std::string& inside) {
  // Each is a reason the scan is incomplete, said in full wherever the scan's end is told.
  for (const auto& error : disk.errors) NoteIncomplete(path, error);
  for (const auto& volume : disk.volumes) {
    if (engine.StopRequested()) return;
    std::string label = VolumeLabel(path, volume);
    if (!volume.image) {
      NoteIncomplete(label, label + ": " + volume.error);
      continue;
    }
    ImageScanResult result = ScanNtfsImage(engine, *volume.image, inside);
    if (!result.complete && !engine.StopRequested()) {
      // The partition's name leads each reason, which may name only the volume's inner paths.
      if (result.problems.empty()) result.problems.push_back("the volume could not be read whole");
      for (auto& why : result.problems) why = label + ": " + why;
      NoteIncomplete(label, result);
    }
    if (engine.options().ShadowCopies && !engine.StopRequested())
      ScanShadows(engine, *volume.image, EvidenceWindow(disk.evidence, volume.offset, volume.length), label,
                  volume.partition, inside);
  }
  NoteUnreadEvidence(disk, path);
}

void ScanRun::NoteUnreadEvidence(const EvidenceDisk& disk, const std::string& path) {
  // Every read the evidence failed, named by the volume it fell in.
  for (const UnreadRange& range : disk.evidence->UnreadRanges()) {
    std::string label = path;
    for (const auto& volume : disk.volumes)
      if (range.start >= volume.offset && range.start - volume.offset < volume.length) label = PartitionLabel(path, volume.partition);
    NoteIncomplete(label, label + ": bytes " + std::to_string(range.start) + " to " + std::to_string(range.end) +
                              " can't be read (" + range.why + ")");
  }
}

void ScanRun::ScanShadows(ScanEngine& engine, NtfsImageSource& live, std::shared_ptr<EvidenceRange> volume,
                          const std::string& label, int partition, const std::string& inside) {
  bool all;
  {
    std::lock_guard lock(mutex_);
    all = all_shadow_rows_;
  }
  ShadowScanResult shadows = ScanShadowCopies(engine, live, std::move(volume), label, partition, inside, all);
  for (auto& why : shadows.problems) NoteIncomplete(label, std::move(why));
  std::lock_guard lock(mutex_);
  snapshots_.insert(snapshots_.end(), shadows.snapshots.begin(), shadows.snapshots.end());
}

std::optional<DiskLayout> ScanRun::Layout() const {
  std::lock_guard lock(mutex_);
  if (!disk_) return std::nullopt;
  return disk_->layout;
}

std::vector<SnapshotFigures> ScanRun::Snapshots() const {
  std::lock_guard lock(mutex_);
  return snapshots_;
}

void ScanRun::ScanWholeComputer(ScanEngine& engine, MountWay way) {
  WholeComputerPlan plan = PlanWholeComputer(DescribeMounts(*sources_), FindNtfsBlockVolumes());
  // Every mount below a chosen one is scanned by its own way or, when chosen itself, at its turn.
  std::unordered_set<std::string> points, elsewhere(plan.separate_roots.begin(), plan.separate_roots.end());
  for (const auto& m : sources_->mounts()) points.insert(m.mount_point);
  engine.SetSeparateRoots(std::move(points));
  for (const auto& root : plan.mount_points) {
    if (engine.StopRequested()) return;
    ResolvedLocation where = ResolveLocation(root, *sources_);
    std::vector<std::string> below = MountsBelow(where.real, *sources_);
    if (!engine.options().ScanSubfolders) below.clear();
    DevicePlan device = PlanDeviceScan(where, WayBelow(where, way), *sources_, below);
    ScanMountByItsWay(engine, device);
    ScanMountsBelow(engine, where.real, way, elsewhere);
  }
  // A volume read directly that fails is left incomplete, as a scan of its image alone would be.
  for (const auto& device : plan.devices) {
    if (engine.StopRequested()) return;
    std::string why;
    DevicePlan volume = PlanUnmountedVolume(device, &why);
    if (!volume.image) {
      NoteIncomplete(device, why);
      continue;
    }
    ImageScanResult result = ScanNtfsImage(engine, *volume.image, volume.inside, &volume.view);
    if (!result.complete && !engine.StopRequested()) NoteIncomplete(device, result);
  }
}

bool ScanRun::WaitFor(int ms) {
  std::unique_lock lock(done_mutex_);
  return done_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return finished_; });
}

void ScanRun::RequestStop() {
  std::lock_guard lock(mutex_);
  if (engine_ && in_progress_) engine_->RequestStop();
}

void ScanRun::Wait() {
  std::thread finished;
  {
    std::lock_guard lock(mutex_);
    finished = std::move(thread_);
  }
  if (finished.joinable()) finished.join();
}

bool ScanRun::Stopped() const {
  std::lock_guard lock(mutex_);
  return engine_ && engine_->StopRequested();
}

ScanStatus ScanRun::Status() const {
  std::lock_guard lock(mutex_);
  return engine_ ? engine_->Status() : ScanStatus{};
}

std::string ScanRun::IncompleteReason() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const auto& reason : incomplete_reasons_) text += (text.empty() ? "" : "; ") + reason.error;
  return text;
}

std::string ScanRun::Refusal() const {
  std::lock_guard lock(mutex_);
  return refusal_;
}

std::string ScanRun::FinalMessage() const {
  std::lock_guard lock(mutex_);
  return final_message_;
}

ScanCountValues ScanRun::Counters() const {
  std::lock_guard lock(mutex_);
  return engine_ ? engine_->counters().Load() : ScanCountValues{};
}

std::string ScanRun::Method() const {
  std::lock_guard lock(mutex_);
  return method_;
}

std::vector<std::string> ScanRun::DeviceNotices() const {
  std::lock_guard lock(mutex_);
  return device_notices_;
}

std::string ScanRun::DeviceNotice() const {
  std::string text;
  for (const auto& notice : DeviceNotices()) text += (text.empty() ? "" : "; ") + notice;
  return text;
}

std::vector<ScanError> ScanRun::Errors() const {
  std::lock_guard lock(mutex_);
  return engine_ ? engine_->Errors() : std::vector<ScanError>{};
}

std::vector<ScanError> ScanRun::IncompleteReasons() const {
  std::lock_guard lock(mutex_);
  return incomplete_reasons_;
}

bool ScanRun::Complete() const {
  std::lock_guard lock(mutex_);
  if (!engine_ || in_progress_) return false;
  return refusal_.empty() && !engine_->StopRequested() && engine_->ErrorCount() == 0 && incomplete_reasons_.empty();
}

uint64_t ScanRun::ElapsedMs() const {
  std::lock_guard lock(mutex_);
  return engine_ ? engine_->ElapsedMs() : 0;
}

}  // namespace tessivar
