#include "scan/scan_run.h"

#include <chrono>
#include <cstdio>
#include <unordered_set>

#include "platform/evidence_volumes.h"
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

std::string FinalScanMessage(int rows, bool stopped, int32_t total) {
  if (rows == 0) return kMsgNothingFound;
  char text[160];
  std::snprintf(text, sizeof text, "Scanning is %s. Tessivar has discovered %d hidden streams during the scan.",
                stopped ? "aborted" : "completed", total);
  return text;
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
  std::shared_ptr<NtfsImageSource> image;
  std::shared_ptr<EvidenceDisk> disk;
  auto device = std::make_shared<DevicePlan>();
  if (!request.image.empty() && !IsNtfsImage(request.image)) {
    // A disk with a partition table, or evidence in a container: every NTFS volume in it.
    std::string error;
    disk = std::make_shared<EvidenceDisk>();
    if (!OpenEvidenceDisk(request.image, *disk, &error)) {
      in_progress_ = false;
      return error;
    }
  } else if (!request.image.empty()) {
    std::string error;
    image = OpenNtfsImage(request.image, &error);
    if (!image) {
      in_progress_ = false;
      return error;
    }
  } else if (!request.whole_computer) {
    std::string refusal = CheckScanLocation(request.location, *sources_);
    if (!refusal.empty()) {
      in_progress_ = false;
      return refusal;
    }
    *device = PlanDeviceScan(request.location, request.mount_way, *sources_);
  }
  {
    std::lock_guard done(done_mutex_);
    finished_ = false;
  }
  std::lock_guard lock(mutex_);
  image_ = std::move(image);
  disk_ = std::move(disk);
  method_ = request.whole_computer ? "" : device->image ? "device" : "walk";
  device_notices_.clear();
  if (!device->notice.empty()) device_notices_.push_back(device->notice);
  device_ = std::move(device);
  incomplete_reason_.clear();
  engine_ = ScanEngine::Create(list_, sources_);
  engine_->SetOptions(request.options);
  engine_->SetMaximumThreadCount(request.maximum_thread_count);
  engine_->SetFavoritesPath(request.favorites_path);
  if (request.analyzer) engine_->SetAnalyzer(request.analyzer);
  engine_->SetHunt(request.hunt);
  feed_gate_ = request.row_feed ? std::make_shared<RowFeedGate>(request.row_feed) : nullptr;
  if (feed_gate_) engine_->SetRowFeed([gate = feed_gate_](const std::vector<RowId>& rows) { (*gate)(rows); });
  engine_->counters().Reset();
  final_message_.clear();
  thread_ = std::thread(&ScanRun::ScannerThread, this, request, std::move(on_finished));
  return {};
}

void ScanRun::ScannerThread(ScanRequest request, std::function<void()> on_finished) {
  std::shared_ptr<ScanEngine> engine;
  {
    std::lock_guard lock(mutex_);
    engine = engine_;
  }
  engine->ClearStop();
  std::shared_ptr<NtfsImageSource> image;
  std::shared_ptr<DevicePlan> device;
  std::shared_ptr<EvidenceDisk> disk;
  {
    std::lock_guard lock(mutex_);
    image = image_;
    device = device_;
    disk = disk_;
  }
  list_->Clear();
  engine->MarkStart();
  if (image) {
    ImageScanResult result = ScanNtfsImage(*engine, *image, request.location);
    if (!result.complete && !engine->StopRequested()) {
      std::lock_guard lock(mutex_);
      incomplete_reason_ = result.error.empty() ? "the volume could not be read whole" : result.error;
    }
  } else if (disk) {
    ScanEvidenceDisk(*engine, *disk, request.image, request.location);
  } else if (device && device->image) {
    std::string why = ScanThroughDevice(*engine, *device, request.location);
    if (!why.empty()) {
      std::lock_guard lock(mutex_);
      method_ = "walk";
      device_notices_.push_back(why);
    }
  } else if (request.whole_computer) {
    ScanWholeComputer(*engine, request.mount_way);
  } else {
    engine->WalkLocation(request.location);
  }
  engine->WaitForWorkers();
  engine->MarkEnd();
  engine->DisplayScanStatistics("completed");

  // Dangerous streams first.
  sorter_.SortColumn(*list_, kColThreatLevel, true);

  std::string message = FinalScanMessage(static_cast<int>(list_->Size()), engine->StopRequested(),
                                         engine->counters().total.load());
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

std::string ScanRun::ScanThroughDevice(ScanEngine& engine, DevicePlan& plan, const std::string& location) {
  size_t first_row = list_->Size();
  size_t first_error = engine.ErrorCount();
  ScanCountValues before = engine.counters().Load();
  std::shared_ptr<RowFeedGate> gate;
  {
    std::lock_guard lock(mutex_);
    gate = feed_gate_;
  }
  if (gate) gate->Hold();
  ImageScanResult result = ScanNtfsImage(engine, *plan.image, plan.inside, &plan.view);
  bool kept = result.complete || engine.StopRequested();
  if (gate) gate->Release(kept);
  if (kept) return {};
  // Whatever the device gave is dropped: the walk lists everything again.
  std::vector<RowId> given;
  for (size_t i = first_row; i < list_->Size(); ++i) {
    if (auto row = list_->At(i)) given.push_back(row->id);
  }
  for (RowId id : given) list_->Erase(id);
  engine.counters().Store(before);
  engine.DropErrorsAfter(first_error);
  engine.WalkLocation(location);
  engine.WaitForWorkers();
  return "walking " + plan.view.mount_point + ": " + result.error;
}

void ScanRun::ScanEvidenceDisk(ScanEngine& engine, EvidenceDisk& disk, const std::string& path,
                               const std::string& inside) {
  for (const auto& error : disk.table_errors) engine.RecordError(path, error);
  for (const auto& volume : disk.volumes) {
    if (engine.StopRequested()) return;
    std::string label = PartitionLabel(path, volume.partition);
    if (!volume.image) {
      engine.RecordError(label, volume.error);
      continue;
    }
    ImageScanResult result = ScanNtfsImage(engine, *volume.image, inside);
    if (!result.complete && !engine.StopRequested()) {
      std::lock_guard lock(mutex_);
      incomplete_reason_ += (incomplete_reason_.empty() ? "" : "; ") + label + ": " +
                            (result.error.empty() ? "the volume could not be read whole" : result.error);
    }
  }
}

void ScanRun::ScanWholeComputer(ScanEngine& engine, MountWay way) {
  WholeComputerPlan plan = PlanWholeComputer(DescribeMounts(*sources_), FindNtfsBlockVolumes());
  engine.SetSeparateRoots(std::unordered_set<std::string>(plan.separate_roots.begin(), plan.separate_roots.end()));
  auto note = [this](std::string why) {
    std::lock_guard lock(mutex_);
    device_notices_.push_back(std::move(why));
  };
  for (const auto& root : plan.mount_points) {
    if (engine.StopRequested()) return;
    const MountEntry* mount = sources_->MountOf(root);
    SourceKind kind = mount ? sources_->KindOf(*mount) : SourceKind::kNone;
    bool ntfs = kind == SourceKind::kNtfs3gWindows || kind == SourceKind::kNtfs3gXattr;
    DevicePlan device = ntfs ? PlanDeviceScan(root, way, *sources_) : DevicePlan{};
    if (!device.notice.empty()) note(device.notice);
    if (device.image) {
      std::string why = ScanThroughDevice(engine, device, root);
      if (!why.empty()) note(why);
    } else {
      engine.WalkLocation(root);
      engine.WaitForWorkers();
    }
  }
  // A volume read directly that fails is left incomplete, as a scan of its image alone would be.
  auto incomplete = [this](const std::string& why) {
    std::lock_guard lock(mutex_);
    incomplete_reason_ += (incomplete_reason_.empty() ? "" : "; ") + why;
  };
  for (const auto& device : plan.devices) {
    if (engine.StopRequested()) return;
    std::string why;
    DevicePlan volume = PlanUnmountedVolume(device, &why);
    if (!volume.image) {
      incomplete(why);
      continue;
    }
    ImageScanResult result = ScanNtfsImage(engine, *volume.image, volume.inside, &volume.view);
    if (!result.complete && !engine.StopRequested())
      incomplete(result.error.empty() ? device + " could not be read whole" : result.error);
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
  return incomplete_reason_;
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

bool ScanRun::Complete() const {
  std::lock_guard lock(mutex_);
  if (!engine_ || in_progress_) return false;
  return !engine_->StopRequested() && engine_->ErrorCount() == 0 && incomplete_reason_.empty();
}

uint64_t ScanRun::ElapsedMs() const {
  std::lock_guard lock(mutex_);
  return engine_ ? engine_->ElapsedMs() : 0;
}

}  // namespace tessivar
