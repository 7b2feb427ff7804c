#include "scan/scan_engine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <thread>

#include "platform/backup_records.h"
#include "platform/system.h"

namespace tessivar {

namespace {

// Deep inline recursion of the walker plus one enumeration must fit; the memory is only reserved.
constexpr size_t kWorkerStackSize = 4 << 20;
// No name the file system delivers comes near this; a larger one is a corrupt record.
constexpr uint32_t kMaxNameBytes = 64 * 1024;

// Folds ASCII letters only, so the result doesn't depend on the locale. Both strings must end
// together: "favicon" against "favicon.ico" matches seven characters and still returns false.
bool EqualsNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// Bytes of multi-byte UTF-8 characters pass through unchanged, so the text stays valid.
std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The name between the leading colon and the type: ":Zone.Identifier:$DATA" -> "Zone.Identifier".
// NTFS allows ':' inside a name (":evil:payload:$DATA"), so only the last colon can start the
// type, and only when a type name ("$...") follows it.
std::string StreamNameFromRecord(const std::string& utf16_bytes) {
  // Built byte by byte as little-endian, so neither the buffer's alignment nor the host's byte
  // order matters. An odd last byte is dropped.
  std::u16string units(utf16_bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(utf16_bytes[2 * i]) |
                                     static_cast<unsigned char>(utf16_bytes[2 * i + 1]) << 8);
  }
  size_t start = !units.empty() && units[0] == u':' ? 1 : 0;
  // In ":evil:payload:$DATA" the last colon is at 13 with '$' after it, so units 1 to 12 give
  // "evil:payload". In ":a:b" no '$' follows the last colon, so the name runs to the end: "a:b". A
  // lone ":" finds its only colon before start and gives an empty name.
  size_t end = units.rfind(u':');
  if (end == std::u16string::npos || end < start || end + 1 >= units.size() || units[end + 1] != u'$')
    end = units.size();
  return Utf16LeToUtf8(units.data() + start, end - start);
}

// The format must hold exactly one conversion, for a long. Text beyond 63 characters is cut.
std::string Printf(const char* format, long a) {
  char text[64];
  std::snprintf(text, sizeof text, format, a);
  return text;
}

}  // namespace

// Each counter is stored on its own, so a concurrent Load can see a mix of old and new values.
void ScanCounters::Store(const ScanCountValues& v) {
  threads.store(v.threads);
  total.store(v.total);
  dangerous.store(v.dangerous);
  suspicious.store(v.suspicious);
  analysis.store(v.analysis);
  folders.store(v.folders);
  files.store(v.files);
}

// The values are positional: their order here must follow the members of ScanCountValues.
ScanCountValues ScanCounters::Load() const {
  return {threads.load(), total.load(), dangerous.load(), suspicious.load(),
          analysis.load(), folders.load(), files.load()};
}

// 3725000 ms gives " 01 hrs 02 min 05 sec". Hours don't wrap into days; from 100 on they just take
// more digits.
std::string FormatElapsedTime(uint64_t ms) {
  char text[96];
  std::snprintf(text, sizeof text, " %2.2llu hrs %2.2llu min %2.2llu sec",
                static_cast<unsigned long long>(ms / 3600000), static_cast<unsigned long long>((ms % 3600000) / 60000),
                static_cast<unsigned long long>((ms % 60000) / 1000));
  return text;
}

// A folder that already ends in a slash, such as "/", gets no second one.
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::shared_ptr<ScanEngine> ScanEngine::Create(std::shared_ptr<ResultList> list,
                                               std::shared_ptr<SourceRegistry> sources) {
  return std::shared_ptr<ScanEngine>(new ScanEngine(std::move(list), std::move(sources)));
}

namespace {

// Worker threads for a walk over a FUSE mount; TESSIVAR_FUSE_WORKERS overrides it for benchmarks.
uint32_t FuseWorkerLimit() {
  // Unset gives -1, which fails the range test below and so selects the default of 4, as does a
  // number above 5000.
  std::string text = EnvironmentValue("TESSIVAR_FUSE_WORKERS");
  long n = text.empty() ? -1 : std::strtol(text.c_str(), nullptr, 10);
  return n >= 0 && n <= 5000 ? static_cast<uint32_t>(n) : 4;
}

bool ServedByFuseDaemon(const StreamSource& source) {
  return source.Kind() == SourceKind::kNtfs3gWindows || source.Kind() == SourceKind::kNtfs3gXattr;
}

}  // namespace

ScanEngine::ScanEngine(std::shared_ptr<ResultList> list, std::shared_ptr<SourceRegistry> sources)
    : list_(std::move(list)), sources_(std::move(sources)), fuse_worker_limit_(FuseWorkerLimit()) {}

uint64_t ScanEngine::TickNow() { return TickCountMs(); }

// An end earlier than the start belongs to a previous scan, so the current one is still running
// and is measured up to now. With start 5000 and end 2000 the clock replaces the 2000, which keeps
// the unsigned subtraction from wrapping.
uint64_t ScanEngine::ElapsedMs() const {
  uint64_t start = start_ms_.load(), end = end_ms_.load();
  if (end < start) end = TickNow();
  return end - start;
}

// ---- enumeration of one file or folder ----

void ScanEngine::EnumStreams(StreamSource& source, const std::string& path, bool is_folder,
                             StreamSource* row_source) {
  // One file or folder is read record by record; only named alternate data records become rows.
  // `row_source`, when given, is the source the rows hold, while reading and analysis still use
  // `source`.
  if (StopRequested()) return;
  DisplayScanStatistics(path);
  // Cleared so that a code left by an earlier call isn't reported as the reason; if it is still 0
  // after a failure, the general text is used.
  errno = 0;
  std::unique_ptr<BackupReader> reader = source.OpenRecords(path, is_folder);
  if (!reader) {
    int code = errno;
    RecordError(path, code ? ErrorText(code) : "could not be opened");
    return;
  }

  std::vector<RowId> batch;
  // A known stream may still match a rule or a list: the analyzer decides on it then.
  const bool drop_known = options_.IgnoreKnownStreams && !hunt();
  std::shared_ptr<const std::string> base;  // one copy of the path for all its rows
  FileTimes times;
  bool released = false;
  unsigned char header[kBackupHeaderSize];
  std::string name_bytes;
  for (;;) {
    if (StopRequested()) break;
    size_t got = 0;
    // A failed read and a short header both end the loop, and the rows collected so far are still
    // delivered.
    if (!reader->Read(header, sizeof header, got) || got != sizeof header) break;
    BackupRecordHeader h = DecodeBackupHeader(header);

    if (h.stream_id == kBackupAlternateData && h.name_size != 0) {
      // An oversized name is not read at all. The record gives no row, and the seek below passes
      // over its name together with its data.
      bool name_read = h.name_size <= kMaxNameBytes;
      if (name_read) {
        name_bytes.resize(h.name_size);
        name_read = reader->Read(name_bytes.data(), h.name_size, got) && got == h.name_size;
      }
      if (name_read) {
        std::string name = StreamNameFromRecord(name_bytes);
        bool dropped = (drop_known && IsKnownStream(path, name, h.size, nullptr, &source)) ||
                       (options_.IgnoreZeroSizeStreams && h.size == 0);
        if (!dropped) {
          // The path copy and the times are fetched at the first kept stream, so a file without
          // any costs neither.
          if (!base) {
            base = std::make_shared<const std::string>(path);
            times = source.Times(path);
          }
          batch.push_back(InsertStreamRow(base, name, h.size, is_folder, times, row_source ? *row_source : source));
        }
      }
    }

    // Skip the rest of the record.
    uint64_t skipped = 0;
    SeekOutcome outcome = reader->Seek(std::numeric_limits<uint64_t>::max(), skipped);
    if (outcome == SeekOutcome::kDone) continue;
    if (outcome == SeekOutcome::kFailed) {
      reader->Release();
      released = true;
      break;
    }
    // The seek stopped at the record's end; read past whatever it fell short of.
    int64_t remaining = h.size - static_cast<int64_t>(std::min<uint64_t>(skipped, INT64_MAX));
    char skip_buffer[4096];
    while (remaining > 0) {
      if (!reader->Read(skip_buffer, sizeof skip_buffer, got) || got < sizeof skip_buffer) break;
      remaining -= static_cast<int64_t>(sizeof skip_buffer);
    }
  }
  if (!released) reader->Release();
  // The reader is gone before the analyzer runs, so the analyzer can open the same file's streams
  // without this one still being held.
  reader.reset();

  if (batch.empty()) return;
  // The analyzer comes first, so the feed receives rows it has already dealt with. Both run on the
  // enumerating thread and hold up its walk until they return.
  if (analyzer_) analyzer_(*this, source, batch);
  if (feed_) feed_(batch);
}

// True for streams that ordinary software is known to leave behind, judged by name and size
// together. The size limits matter: a Zone.Identifier of 49 bytes is known here as "Text File",
// one of 50 is not. `type_text` may be null and is written by the fixed rules only on a match.
bool ScanEngine::IsKnownStream(const std::string& base_path, const std::string& name, int64_t size,
                               std::string* type_text, StreamSource* source) const {
  auto known = [type_text](const char* text) {
    if (type_text) *type_text = text;
    return true;
  };
  if (EqualsNoCase(name, "encryptable") && size == 0) return known("N/A");
  if (EqualsNoCase(name, "{4c8cc155-6c1e-11d1-8e41-00c04fb9386d}") && size == 0) return known("N/A");
  if (EqualsNoCase(name, "Zone.Identifier") && size < 50) return known(size > 0 ? "Text File" : "N/A");
  bool summary = !name.empty() && name[0] == '\x05';
  if (summary && EqualsNoCase(name.substr(1), "SummaryInformation") && size < 1000) return known("N/A");
  if (summary && EqualsNoCase(name.substr(1), "DocumentSummaryInformation") && size < 1000) return known("N/A");
  if (EqualsNoCase(name, "AFP_AfpInfo") && size < 100) return known("N/A");
  if (EqualsNoCase(name, "favicon") && !favorites_path_.empty() &&
      LowerAscii(base_path).find(favorites_path_) != std::string::npos) {
    return known("Image File (ICON)");
  }
  // Asked last, after the fixed rules have failed, and only with a source, since this check is
  // given one to work with.
  if (options_.ModernKnownStreams && source && content_known_) return content_known_(*source, base_path, name, size, type_text);
  return false;
}

RowId ScanEngine::InsertStreamIntoList(const std::string& base_path, const std::string& name, int64_t size,
                                       bool is_folder, StreamSource& source) {
  return InsertStreamRow(std::make_shared<const std::string>(base_path), name, size, is_folder,
                         source.Times(base_path), source);
}

RowId ScanEngine::InsertStreamRow(std::shared_ptr<const std::string> base, const std::string& name, int64_t size,
                                  bool is_folder, const FileTimes& times, StreamSource& source) {
  ResultRow row;
  // The row takes shared ownership of its source. If no shared_ptr owns the source, lock() gives
  // null, where shared_from_this would throw.
  row.source = source.weak_from_this().lock();
  row.base = std::move(base);
  row.name = name;
  // A negative size is one the source could not learn: shown as unknown, never taken for empty.
  if (size >= 0) row.size = size;
  row.created = times.created;
  row.modified = times.modified;
  row.accessed = times.accessed;
  row.changed = times.changed;
  row.created_ticks = times.created_ticks;
  row.modified_ticks = times.modified_ticks;
  row.accessed_ticks = times.accessed_ticks;
  row.changed_ticks = times.changed_ticks;
  row.found_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch()).count();
  row.is_folder = is_folder;
  return list_->Append(std::move(row), counters_.total);
}

namespace {
// A folder whose streams and listing both fail tells the same reason twice ("/mnt/x/" or "/mnt/x").
std::pair<std::string, std::string> ErrorKey(const ScanError& e) {
  // Trailing slashes go, but the size test keeps "/" itself from becoming empty.
  std::string path = e.path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return {std::move(path), e.error};
}
}  // namespace

void ScanEngine::RecordError(std::string path, std::string error) {
  std::lock_guard lock(errors_mutex_);
  // The key is built from copies because both strings are moved into the list afterwards. A
  // repeated reason for the same path is dropped, and the first spelling of the path is the one
  // kept.
  if (!error_keys_.insert(ErrorKey({path, error})).second) return;
  errors_.push_back({std::move(path), std::move(error)});
}

std::vector<ScanError> ScanEngine::Errors() const {
  std::lock_guard lock(errors_mutex_);
  return errors_;
}

// Rolls the list back to its first `count` entries, for example to a number taken from ErrorCount
// before an attempt.
void ScanEngine::DropErrorsAfter(size_t count) {
  std::lock_guard lock(errors_mutex_);
  if (errors_.size() <= count) return;
  errors_.resize(count);
  // The keys are rebuilt from what remains; otherwise a dropped error that happens again would be
  // taken for a repeat and lost.
  error_keys_.clear();
  for (const auto& e : errors_) error_keys_.insert(ErrorKey(e));
}

size_t ScanEngine::ErrorCount() const {
  std::lock_guard lock(errors_mutex_);
  return errors_.size();
}

// ---- the walk ----

void ScanEngine::SetMaximumThreadCount(uint32_t count) {
  // Each worker reserves a 4 MiB stack, so the address space can cap the count below the one asked
  // for.
  max_threads_ = std::min(count, ThreadsWithinAddressSpace(kWorkerStackSize));
}

// The limit is a soft one: this test and the caller's increment are separate steps, so several
// threads may pass at once. The comparison includes equality, so with a limit of 0 and no worker
// running one may still start. A null source skips the FUSE limit.
bool ScanEngine::MayStartWorker(const StreamSource* source) const {
  uint32_t limit = max_threads_;
  if (source && ServedByFuseDaemon(*source)) limit = std::min(limit, fuse_worker_limit_);
  return static_cast<uint32_t>(counters_.threads.load(std::memory_order_relaxed)) <= limit;
}

void ScanEngine::WorkerDone() {
  counters_.threads.fetch_sub(1, std::memory_order_acq_rel);
  counters_.threads.notify_all();
}

// A worker raises the count for those it starts before lowering it for itself, so zero means that
// no work is left, provided the thread that began the walk has returned from it. The wait can wake
// at any change of the count, hence the loop.
void ScanEngine::WaitForWorkers() {
  for (;;) {
    int32_t running = counters_.threads.load(std::memory_order_acquire);
    if (running == 0) return;
    counters_.threads.wait(running, std::memory_order_acquire);
  }
}

StreamSource* ScanEngine::SourceForChild(const std::string& child, StreamSource* parent_source) {
  // A child that is no mount point stays on its parent's file system and so keeps its source.
  if (!sources_->IsMountPoint(child)) return parent_source;
  // Null keeps the walk out of a mount that is listed as a root of its own, so its streams aren't
  // reported twice.
  if (separate_roots_.count(child)) return nullptr;
  return sources_->SourceFor(child);  // null: the mount can't hold named streams, keep out
}

bool ScanEngine::StartFolderWorker(const PendingFolder& folder) {
  if (!MayStartWorker(folder.source)) return false;
  // Counted before the thread exists, so WaitForWorkers can't see zero while the worker is
  // starting. A failed start takes it back below.
  counters_.threads.fetch_add(1, std::memory_order_acq_rel);
  auto self = shared_from_this();
  bool started = false;
  try {
    started = StartDetachedThread(
        [self, folder]() {  // EnumFolderThread
          // An exception leaving a thread's function would end the program. Caught here, it
          // becomes an error for this folder, and WorkerDone still runs, without which
          // WaitForWorkers would never return.
          try {
            self->EnumFolderForStreams(folder.path, folder.source);
          } catch (const std::bad_alloc&) {
            self->RecordOutOfMemory(folder.path);
          }
          // `self` is still held at this point, so the engine outlives the notification even if
          // this was its last owner.
          self->WorkerDone();
        },
        kWorkerStackSize);
  } catch (const std::bad_alloc&) {  // no room for the worker: the caller walks it itself
  }
  if (!started) counters_.threads.fetch_sub(1, std::memory_order_acq_rel);
  return started;
}

void ScanEngine::EnumFolderForStreams(std::string path, StreamSource* source) {
  // Removes a trailing slash but leaves "/" alone, so mount point lookups and joined paths see one
  // spelling.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  // What this thread walks itself: the top is the next folder in the order a recursive walk
  // would reach it. Each subfolder is offered to a worker when its turn comes.
  std::vector<PendingFolder> pending{{std::move(path), source}};
  bool first = true;
  while (!pending.empty() && !StopRequested()) {
    PendingFolder next = std::move(pending.back());
    pending.pop_back();
    // The first folder isn't offered, because this thread was given it to walk; passing it on
    // would only move the work to another thread.
    if (!first && StartFolderWorker(next)) continue;
    first = false;
    try {
      WalkOneFolder(next.path, next.source, pending);
    } catch (const std::bad_alloc&) {
      RecordOutOfMemory(next.path);  // the folders below it stay unlisted
    }
  }
}

// The flag is set before anything that allocates, so the failure is known even when recording it
// runs out of memory too.
void ScanEngine::RecordOutOfMemory(const std::string& path) noexcept {
  out_of_memory_.store(true);
  try {
    RecordError(path, ErrorText(ENOMEM));
  } catch (...) {  // the flag alone tells it then
  }
}

// Splits a folder in two: its files and own streams go to a worker if one may start, while this
// thread lists the subfolders into `pending`. Without a worker the files are done here first.
void ScanEngine::WalkOneFolder(const std::string& folder, StreamSource* source,
                               std::vector<PendingFolder>& pending) {
  if (StopRequested() || !source) return;
  counters_.folders.fetch_add(1, std::memory_order_relaxed);

  bool files_started = false;
  if (MayStartWorker(source)) {
    counters_.threads.fetch_add(1, std::memory_order_acq_rel);
    auto self = shared_from_this();
    try {
      files_started = StartDetachedThread(
          [self, folder, source]() {  // FileStreamScannerThread
            try {
              self->EnumFilesForStreams(folder, source);
            } catch (const std::bad_alloc&) {
              self->RecordOutOfMemory(folder);
            }
            self->WorkerDone();
          },
          kWorkerStackSize);
    } catch (const std::bad_alloc&) {  // no room for the worker: listed here instead
    }
    if (!files_started) counters_.threads.fetch_sub(1, std::memory_order_acq_rel);
  }
  if (!files_started) {
    EnumFilesForStreams(folder, source);
    if (StopRequested()) return;
  }
  if (!options_.ScanSubfolders) return;

  // The listing is closed before any subfolder is walked, so a deep tree holds no open folders.
  std::vector<PendingFolder> children;
  std::string error;
  bool listed = ListDirectory(
      folder,
      [&](const std::string& name, EntryKind kind) {
        if (StopRequested()) return false;
        if (kind != EntryKind::kFolder) return true;
        std::string child = JoinPath(folder, name);
        StreamSource* child_source = SourceForChild(child, source);
        if (child_source) children.push_back({std::move(child), child_source});
        return true;
      },
      &error);
  if (!listed) RecordError(folder, error);
  // Pushed in reverse because the caller takes from the back: children a, b, c go in as c, b, a,
  // and a is walked next, before its siblings.
  for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(std::move(*it));
}

void ScanEngine::EnumFilesForStreams(std::string path, StreamSource* source) {
  if (!source) return;
  if (options_.CheckStreamInFolder) {
    // A mount's root keeps its slash, so its streams read as "/mnt/disk/:name".
    bool root = path == "/" || sources_->IsMountPoint(path);
    EnumStreams(*source, root && path != "/" ? path + "/" : path, true);
  }
  if (StopRequested()) return;
  std::string error;
  bool listed = ListDirectory(
      path,
      [&](const std::string& name, EntryKind kind) {
        if (StopRequested()) return false;
        if (kind == EntryKind::kFolder) return true;
        // Everything that isn't a folder counts as a file, whether or not it has named streams.
        counters_.files.fetch_add(1, std::memory_order_relaxed);
        EnumStreams(*source, JoinPath(path, name), false);
        return true;
      },
      &error);
  // With subfolders the folder is listed again for them, and that listing tells of the failure.
  if (!listed && !options_.ScanSubfolders) RecordError(path, error);
}

// False means only that no source serves the location. Failures during the walk are left in
// Errors() and the result is still true.
bool ScanEngine::WalkLocation(const std::string& location) {
  std::string root = RealPath(location);
  // If the path can't be resolved, the given one is used as it stands.
  if (root.empty()) root = location;
  StreamSource* source = sources_->SourceFor(root);
  if (!source) return false;
  EnumFolderForStreams(root, source);
  return true;
}

// ---- status ----

void ScanEngine::DisplayScanStatistics(const std::string& now_scanning, const RecordProgress* records) {
  int expected = 0;
  // A change of the $MFT's progress is never skipped: the end of the reading must land, or the
  // status would hold the progress after it.
  while (!display_lock_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
    if (!records) return;
    expected = 0;
    std::this_thread::yield();
  }
  {
    std::lock_guard lock(status_mutex_);
    status_.elapsed = FormatElapsedTime(TickNow() - start_ms_.load());
    // While a $MFT is read, its progress stays in view over the files it lists meanwhile.
    if (records) status_.records = *records;
    if (records || status_.records.total == 0) status_.now_scanning = now_scanning;
    status_.scanned = " " + std::to_string(counters_.folders.load()) + " folders, " +
                      std::to_string(counters_.files.load()) + " files";
    status_.total = Printf("%ld total", counters_.total.load());
    status_.dangerous = Printf("%ld dangerous", counters_.dangerous.load());
    status_.suspicious = Printf("%ld suspicious", counters_.suspicious.load());
    status_.analysis = Printf("%ld need analysis", counters_.analysis.load());
    ++status_.refreshes;
  }
  display_lock_.store(0, std::memory_order_release);
}

ScanStatus ScanEngine::Status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

}  // namespace tessivar
