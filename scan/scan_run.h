#pragma once
// One scan from the location checks to the final message, on a thread of its own. The window and
// the CLI both drive it; neither blocks the scanning threads: they read the status record and the
// row store while it runs.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "scan/evidence_volumes.h"
#include "ntfs/ntfs_image.h"
#include "results/list_sort.h"
#include "scan/device_scan.h"
#include "scan/scan_engine.h"
#include "scan/scan_target.h"
#include "scan/shadow_scan.h"

namespace tessivar {

inline constexpr const char* kMsgNothingFound = "No hidden streams discovered during the scan";
inline constexpr const char* kMsgAlreadyRunning = "A scan is already running.";

struct ScanRequest {
  std::string location;         // ignored for a whole-computer scan
  std::string image;            // an NTFS image or device read directly, or a disk image or
                                // container holding NTFS volumes; then `location` is a folder
                                // inside each ("" for the whole volume)
  bool whole_computer = false;
  MountWay mount_way = MountWay::kAuto;  // a location on an NTFS mount: through its device or a walk
  ScanOptions options;
  uint32_t maximum_thread_count = 150;
  ScanEngine::Analyzer analyzer;  // may be empty: rows stay unrated
  // The content check behind ModernKnownStreams; without it the setting has no effect.
  ScanEngine::ContentKnownCheck known_by_content;
  std::shared_ptr<const Hunt> hunt;  // rules and hash lists the rating consults; null when none
  // Given each row once, when nothing will change it any more: after analysis, and for a mount
  // read through its device, once that read is whole (a read that fails midway is dropped for a
  // walk, and its rows with it). Called from the scanning threads, possibly several at once.
  ScanEngine::RowFeed row_feed;
  std::string favorites_path;     // lower-cased; empty on Linux
  // With options.ShadowCopies: list every store's streams, also those the live volume holds alike.
  bool all_shadow_rows = false;
  // A disk image: only partition N, or only the volume at this byte; a search of every sector of
  // its unallocated space instead of each 1 MiB.
  int partition = 0;
  std::optional<uint64_t> offset;
  bool sweep = false;
};

// Why a scan did not see everything, for a person: its reasons, then how many paths (folders,
// files, partitions) could not be read. Empty when it saw everything.
std::string IncompleteWhy(const std::string& reasons, size_t unreadable_paths);
// "Scanning is aborted. ..." / "Scanning is completed. ..." / "No hidden streams ..."; an
// incomplete scan that wasn't stopped: "Tessivar has discovered ...", its reasons to follow.
std::string FinalScanMessage(int rows, bool stopped, int32_t total, bool incomplete = false);

class RowFeedGate;

class ScanRun {
 public:
  ScanRun(std::shared_ptr<ResultList> list, std::shared_ptr<SourceRegistry> sources);
  // Reads the mount table afresh for each scan: a long-lived window sees disks mounted after it
  // opened.
  explicit ScanRun(std::shared_ptr<ResultList> list);
  ~ScanRun();  // asks a running scan to stop and waits for it

  // Tells what the location is and starts the scan thread, which opens what it names. Empty when
  // started, else the refusal of a location that can't be scanned; evidence that can't be opened
  // is refused by the thread (see Refusal). `on_finished` runs on the scan thread, once the rows
  // are sorted and every figure, error and the final message are in place; it must not wait on
  // this ScanRun (Wait would never return).
  std::string Start(const ScanRequest& request, std::function<void()> on_finished = {});
  void RequestStop();
  // Blocks until the scan thread has ended (returns at once when none runs).
  void Wait();
  // Waits at most `ms` for the scan to finish; true when it has.
  bool WaitFor(int ms);
  bool Running() const { return in_progress_.load(); }
  bool Stopped() const;

  // Everything below is a copy, safe to keep after the next Start.
  ScanStatus Status() const;
  std::string FinalMessage() const;
  // Figures of the last (or current) scan; zeros before the first.
  ScanCountValues Counters() const;
  uint64_t ElapsedMs() const;
  ListSorter& sorter() { return sorter_; }
  // For a scan that reads volumes directly: empty when every record was read, else what went wrong.
  std::string IncompleteReason() const;
  // How the last (or current) scan of a location went: "device" or "walk"; empty for a
  // whole-computer scan, whose volumes may go either way.
  std::string Method() const;
  // One line for each volume whose device was meant to be read but wasn't, saying why.
  std::vector<std::string> DeviceNotices() const;
  // The same as one text for a status line, the notices joined by "; ".
  std::string DeviceNotice() const;
  // The paths the last (or current) scan could not list or open.
  std::vector<ScanError> Errors() const;
  // What made IncompleteReason, one reason each, under the image or device it concerns.
  std::vector<ScanError> IncompleteReasons() const;
  // True once a scan ended having read everything: not stopped, no errors, an image read whole.
  bool Complete() const;
  // Why the scan thread could not open what the location named (an image or container that can't
  // be opened or holds no NTFS volume): the scan then listed nothing and the rows of the one
  // before are left as they were. Empty otherwise; also the final message when set.
  std::string Refusal() const;
  // The shadow copy stores the scan read, per volume in store order (with options.ShadowCopies).
  std::vector<SnapshotFigures> Snapshots() const;
  // The layout of the disk image the scan read; none for other scans.
  std::optional<DiskLayout> Layout() const;
  // Bytes of unallocated space a sweep has searched and has to search; zeros when none runs.
  std::pair<uint64_t, uint64_t> SweepFigures() const { return {swept_.load(), sweep_total_.load()}; }

 private:
  void ScannerThread(ScanTarget target, std::function<void()> on_finished);
  // Opens what `target` names, kept in image_, disk_ or device_; the refusal when it can't be.
  std::string OpenTarget(const ScanTarget& target);
  // Lists what the target names, as a location, an image, a disk, or every volume.
  void ScanSources(ScanEngine& engine, const ScanTarget& target);
  // Ends the scan thread's work: the final message set, waiters woken, `on_finished` called.
  void Finish(std::string message, const std::function<void()>& on_finished);
  // Lists the mount `plan` was made for by the way it chose: its device, a walk, or nothing (the
  // scan is then incomplete). When the device fails midway on a mount a walk can see, whatever the
  // device gave is dropped and the mount walked: false then.
  bool ScanMountByItsWay(ScanEngine& engine, DevicePlan& plan);
  // Every mount below `folder` that can hold named streams, each by its own way; those in
  // `elsewhere` are left for their own turn.
  void ScanMountsBelow(ScanEngine& engine, const std::string& folder, MountWay way,
                       const std::unordered_set<std::string>& elsewhere);
  void NoteDevice(std::string why);
  // Records why what lies at `where` was not read whole.
  void NoteIncomplete(const std::string& where, std::string why);
  void NoteUnreadEvidence(const EvidenceDisk& disk, const std::string& path);
  void NoteIncomplete(const std::string& where, const ImageScanResult& result);
  // Every volume on a fixed disk, each once: mounted ones as a scan of their mount point goes,
  // unmounted NTFS volumes this user can read through their device.
  void ScanWholeComputer(ScanEngine& engine, MountWay way);
  // Every NTFS volume of a disk image or container; a partition that can't be read is an error
  // item, and the others are still listed.
  void ScanEvidenceDisk(ScanEngine& engine, EvidenceDisk& disk, const std::string& path, const std::string& inside);
  // The shadow copies of one volume, after the volume itself, when the request asks for them.
  void ScanShadows(ScanEngine& engine, NtfsImageSource& live, std::shared_ptr<EvidenceRange> volume,
                   const std::string& label, int partition, const std::string& inside);

  std::shared_ptr<ResultList> list_;
  std::shared_ptr<SourceRegistry> sources_;
  bool fresh_mount_table_ = false;
  std::shared_ptr<ScanEngine> engine_;
  // What the scan thread opened; guarded by mutex_, like method_ and device_notices_.
  std::shared_ptr<NtfsImageSource> image_;
  std::shared_ptr<EvidenceDisk> disk_;
  std::shared_ptr<DevicePlan> device_;
  std::shared_ptr<RowFeedGate> feed_gate_;  // null without a row feed
  std::string method_;
  std::vector<std::string> device_notices_;
  ListSorter sorter_;
  std::thread thread_;
  std::atomic<bool> in_progress_{false};
  mutable std::mutex mutex_;  // guards engine_, thread_ and final_message_
  std::string final_message_;
  std::string refusal_;
  std::vector<ScanError> incomplete_reasons_;
  std::vector<SnapshotFigures> snapshots_;
  bool all_shadow_rows_ = false;
  DiskOpening disk_opening_;
  std::atomic<uint64_t> swept_{0}, sweep_total_{0};
  std::mutex done_mutex_;
  std::condition_variable done_;
  bool finished_ = true;
};

}  // namespace tessivar
