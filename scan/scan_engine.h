#pragma once
// The scan engine: stream enumeration of one file or folder, the folder walker with its worker
// threads, the counters, the stop flag and the status refresh. Views never block it: it writes
// rows into the ResultList and figures into the ScanStatus record.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/mounts.h"
#include "platform/stream_source.h"
#include "results/result_list.h"
#include "scan/record_progress.h"
#include "settings/scan_options.h"

namespace tessivar {

struct Hunt;  // analysis/stream_hunt.h

// The counters at one moment, as plain numbers.
struct ScanCountValues {
  int32_t threads = 0, total = 0, dangerous = 0, suspicious = 0, analysis = 0, folders = 0, files = 0;
};

// A path the scan could not list or open, with the system's text.
struct ScanError {
  std::string path;
  std::string error;
};

struct ScanCounters {
  std::atomic<int32_t> threads{0};     // running worker threads
  std::atomic<int32_t> total{0};       // streams listed (changed under the list lock)
  std::atomic<int32_t> dangerous{0};
  std::atomic<int32_t> suspicious{0};
  std::atomic<int32_t> analysis{0};
  std::atomic<int32_t> folders{0};     // folders visited
  std::atomic<int32_t> files{0};       // files visited
  void Reset() { Store({}); }
  void Store(const ScanCountValues& values);
  ScanCountValues Load() const;
};

// What the status area shows; filled by the one refresh that holds the display flag.
struct ScanStatus {
  std::string now_scanning;
  std::string scanned;       // " %ld folders, %ld files"
  std::string elapsed;       // FormatElapsedTime
  std::string total;         // "%ld total"
  std::string dangerous;     // "%ld dangerous"
  std::string suspicious;    // "%ld suspicious"
  std::string analysis;      // "%ld need analysis"
  // For a volume read directly: how far the reading of its $MFT has come; empty for a walk.
  RecordProgress records;
  uint64_t refreshes = 0;
};

// " %2.2d hrs %2.2d min %2.2d sec".
std::string FormatElapsedTime(uint64_t ms);

class ScanEngine : public std::enable_shared_from_this<ScanEngine> {
 public:
  // Rates the rows a file's enumeration listed, once per file, after the file is closed.
  using Analyzer = std::function<void(ScanEngine&, StreamSource&, const std::vector<RowId>& rows)>;

  static std::shared_ptr<ScanEngine> Create(std::shared_ptr<ResultList> list,
                                            std::shared_ptr<SourceRegistry> sources);

  void SetOptions(const ScanOptions& options) { options_ = options; }
  const ScanOptions& options() const { return options_; }
  // Never more than the address-space limit leaves room for (their stacks take a quarter at most).
  void SetMaximumThreadCount(uint32_t count);
  // Set before listing starts (or between two volumes' listings, on the thread that lists them).
  void SetAnalyzer(Analyzer analyzer) { analyzer_ = std::move(analyzer); }
  const Analyzer& analyzer() const { return analyzer_; }
  // Rules and hash lists the analyzer consults (null, or a hunt with rules or lists to hunt with).
  // While they hunt, known streams are listed even when IgnoreKnownStreams is on: the analyzer
  // drops those that nothing matched. The engine only holds it for the analyzer.
  void SetHunt(std::shared_ptr<const Hunt> hunt) { hunt_ = std::move(hunt); }
  // Null when the scan doesn't hunt.
  const Hunt* hunt() const { return hunt_ && analyzer_ ? hunt_.get() : nullptr; }
  // A stream the rules or lists could not finish (cut, timed out, unreadable): the scan that
  // listed it is incomplete.
  void CountUnfinishedHunt() { unfinished_hunts_.fetch_add(1, std::memory_order_relaxed); }
  int32_t UnfinishedHunts() const { return unfinished_hunts_.load(std::memory_order_relaxed); }
  // Tells from a stream's content, read through `source`, that it is one programs attach in
  // normal use, `type_text` receiving its type. Consulted under ModernKnownStreams; the analysis
  // that reads content hands it in, so that the engine never looks at content itself.
  using ContentKnownCheck = std::function<bool(StreamSource& source, const std::string& base_path,
                                               const std::string& name, int64_t size, std::string* type_text)>;
  void SetContentKnownCheck(ContentKnownCheck check) { content_known_ = std::move(check); }
  // Receives each file's rows once analysis has rated them, on the thread that listed them.
  using RowFeed = std::function<void(const std::vector<RowId>& rows)>;
  void SetRowFeed(RowFeed feed) { feed_ = std::move(feed); }
  // Lower-cased folder whose "favicon" streams are known; empty on Linux.
  void SetFavoritesPath(std::string lower_path) { favorites_path_ = std::move(lower_path); }
  // Mount points that are walked as roots of their own and so never entered from another walk.
  void SetSeparateRoots(std::unordered_set<std::string> roots) { separate_roots_ = std::move(roots); }

  // Lists the named streams of one file or folder through `source`. The rows hold the source
  // when a shared_ptr owns it. A file or folder that can't be opened is recorded as an error.
  // `row_source`, when given, is what the rows hold instead: the mount whose device `source` reads,
  // so that every action on them goes through the mount.
  void EnumStreams(StreamSource& source, const std::string& path, bool is_folder,
                   StreamSource* row_source = nullptr);
  // With `source` and ModernKnownStreams, the content check handed in is consulted as well.
  bool IsKnownStream(const std::string& base_path, const std::string& name, int64_t size,
                     std::string* type_text, StreamSource* source = nullptr) const;
  // Adds one row for a stream of `base_path` (size -1: unknown) and returns its id.
  RowId InsertStreamIntoList(const std::string& base_path, const std::string& name, int64_t size,
                             bool is_folder, StreamSource& source);

  // Walks a folder tree: each folder's files go to a worker thread while the limit allows, each
  // subfolder to another; otherwise the calling thread does the work itself, from a stack of its
  // own rather than by recursion, so no depth of folders can overflow it. A folder that can't be
  // listed is recorded as an error and the walk goes on.
  void EnumFolderForStreams(std::string path, StreamSource* source);
  void EnumFilesForStreams(std::string path, StreamSource* source);
  // Walks a location from its root with the source that serves it. False when no source does.
  bool WalkLocation(const std::string& location);
  // Blocks until every worker thread has ended.
  void WaitForWorkers();

  // Errors are items: the walk records them and goes on.
  void RecordError(std::string path, std::string error);
  // Memory ran out while `path` was listed: an error item where one can still be made.
  void RecordOutOfMemory(const std::string& path) noexcept;
  bool OutOfMemory() const { return out_of_memory_.load(); }
  std::vector<ScanError> Errors() const;
  size_t ErrorCount() const;
  // Forgets every error after the first `count`.
  void DropErrorsAfter(size_t count);

  void RequestStop() { stop_.store(true, std::memory_order_relaxed); }
  void ClearStop() { stop_.store(false, std::memory_order_relaxed); }
  bool StopRequested() const { return stop_.load(std::memory_order_relaxed); }

  // Refreshes the status record unless another refresh is under way; never waits.
  // `records`, when given, replaces how far the reading of a $MFT has come; it stays as it is
  // otherwise, and while it has a total, so does `now_scanning`: the files listed meanwhile
  // don't push the progress out of view.
  void DisplayScanStatistics(const std::string& now_scanning, const RecordProgress* records = nullptr);
  ScanStatus Status() const;
  void MarkStart() { start_ms_ = TickNow(); }
  void MarkEnd() { end_ms_ = TickNow(); }
  uint64_t ElapsedMs() const;

  ScanCounters& counters() { return counters_; }
  ResultList& list() { return *list_; }
  SourceRegistry& sources() { return *sources_; }

 private:
  ScanEngine(std::shared_ptr<ResultList> list, std::shared_ptr<SourceRegistry> sources);
  static uint64_t TickNow();
  RowId InsertStreamRow(std::shared_ptr<const std::string> base, const std::string& name, int64_t size,
                        bool is_folder, const FileTimes& times, StreamSource& source);
  struct PendingFolder {
    std::string path;
    StreamSource* source;
  };
  // Lists one folder's files (or hands them to a worker) and pushes its subfolders on `pending`.
  void WalkOneFolder(const std::string& folder, StreamSource* source, std::vector<PendingFolder>& pending);
  bool StartFolderWorker(const PendingFolder& folder);
  bool MayStartWorker(const StreamSource* source) const;
  void WorkerDone();
  StreamSource* SourceForChild(const std::string& child, StreamSource* parent_source);

  std::shared_ptr<ResultList> list_;
  std::shared_ptr<SourceRegistry> sources_;
  ScanOptions options_;
  uint32_t max_threads_ = 150;
  Analyzer analyzer_;
  std::shared_ptr<const Hunt> hunt_;
  ContentKnownCheck content_known_;
  RowFeed feed_;
  std::string favorites_path_;
  std::unordered_set<std::string> separate_roots_;
  ScanCounters counters_;
  std::atomic<bool> stop_{false};
  std::atomic<int32_t> unfinished_hunts_{0};
  std::atomic<int> display_lock_{0};
  mutable std::mutex status_mutex_;
  ScanStatus status_;
  // An ntfs-3g daemon serves one request at a time: a few workers keep it busy, while thousands
  // asking at once only take its CPU away (measured: 6 s with 4 workers, 106 s with 4000).
  uint32_t fuse_worker_limit_;
  std::atomic<uint64_t> start_ms_{0};
  std::atomic<uint64_t> end_ms_{0};
  mutable std::mutex errors_mutex_;
  std::vector<ScanError> errors_;
  std::set<std::pair<std::string, std::string>> error_keys_;  // each reason once per path
  std::atomic<bool> out_of_memory_{false};
};

// Joins a folder and an entry name; the root "/" takes no second slash.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace tessivar
