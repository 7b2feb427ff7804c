#include "scan/mft_scan.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ntfs/mft_record.h"
#include "scan/deleted_records.h"
#include "platform/system.h"

namespace tessivar {

std::string ImageScanResult::Error() const {
  std::string text;
  for (const auto& p : problems) text += (text.empty() ? "" : "; ") + p;
  return text;
}

namespace {

// "1 MFT record", "2 MFT records".
std::string Counted(uint64_t n, const char* noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

constexpr uint64_t kChunkRecords = 1024;
constexpr size_t kPageBytes = 4096;
// The longest path NTFS lets Windows address, in UTF-16 units. Records below a longer path are
// reported rather than listed: each listed path is made whole, so without a bound a deep chain of
// long names costs memory with the square of its depth.
constexpr uint32_t kMaxPathUnits = 32767;
constexpr uint64_t kNoRecord = ~0ULL;
// Folders followed up from a record read before the end; past that it waits for the end.
constexpr int kMostFoldersFollowedEarly = 64;

enum Flag : uint8_t {
  kInUse = 1,        // an in-use base record
  kFolder = 2,       // a folder that is walked (links to folders are not)
  kNamed = 4,
  kAttributeList = 8,
  kListed = 16,      // listed while the $MFT was read
};

// Where a record hangs, worked out once per folder and kept.
enum Place : uint8_t {
  kUnknown = 0,
  kVisiting = 1,   // on the chain being followed right now
  kRootTree = 2,
  kOrphanTree = 3,
  kTooLong = 4,    // below a path longer than kMaxPathUnits
  kPlaceMask = 7,
  kInside = 8,     // at or below the chosen folder
  kExcluded = 16,  // at or below a folder another mount covers
};

// One row of the folder table every path is made from: paths are never stored, only made for
// the records that are listed. One for every record of the $MFT, so kept to 24 bytes: what only
// listed records need (their times) is kept beside it for those alone.
struct RecordEntry {
  uint64_t parent = 0;   // reference from the primary name
  uint32_t name_at = 0;  // UTF-8 in the name arena
  uint16_t name_size = 0;
  uint16_t name_units = 0;  // UTF-16 units of the name
  uint16_t path_units = 0;  // of the whole path, once placed
  uint16_t sequence = 0;
  uint16_t depth = 0;    // folders between the record and the root of its tree
  uint8_t flags = 0;
  uint8_t place = kUnknown;
};
static_assert(sizeof(RecordEntry) == 24);

struct StreamFact {
  uint64_t record = 0;
  std::u16string name;
  int64_t size = -1;
};

bool ByRecord(const StreamFact& a, const StreamFact& b) { return a.record < b.record; }

// The names NTFS gives the files it keeps in $Extend.
bool IsExtendFileName(const std::u16string& name) {
  for (const char16_t* own : {u"$ObjId", u"$Quota", u"$Reparse", u"$UsnJrnl", u"$RmMetadata", u"$Deleted"}) {
    if (name == own) return true;
  }
  return false;
}

class MftScan {
 public:
  MftScan(ScanEngine& engine, NtfsImageSource& source, const MountView* mount, const StreamListFilter& filter)
      : engine_(engine),
        source_(source),
        mount_(mount),
        filter_(filter),
        system_streams_(engine.options().SystemStreams && !mount) {
    if (engine.options().DeletedFiles && !filter) deleted_ = std::make_unique<DeletedRecords>();
  }
  ImageScanResult Run(const std::string& folder_inside);

 private:
  bool ChooseLocation(const std::string& folder_inside);
  void ReadRecords();
  void TakeRecord(uint64_t record, const MftRecordModel& model);
  void NoteDamaged(uint64_t record);
  void FindFileSystemRecords();
  bool IsFileSystemRecord(uint64_t record) const {
    return (record < kMftFirstOrdinaryRecord && record != kMftRecordRoot) ||
           (record < file_system_.size() && file_system_[record]);  // known once every record is read
  }
  void FollowAttributeLists();
  void SortStreams();
  void ListRecords();
  bool PathIsFinal(uint64_t record) const;
  void ListWhileReading(uint64_t record);
  void ListRecord(uint64_t record, size_t first_stream, size_t next_stream);
  uint8_t PlaceOf(uint64_t record);
  bool ValidParent(uint64_t record, uint64_t& parent) const;
  bool InScope(uint64_t record, uint8_t place);
  std::string NameOf(const RecordEntry& e) const { return names_.substr(e.name_at, e.name_size); }
  std::string PathOf(uint64_t record);
  void StoreName(RecordEntry& e, const std::u16string& name);

  ScanEngine& engine_;
  NtfsImageSource& source_;
  const MountView* mount_;
  const StreamListFilter& filter_;
  // The file system's own records are listed too; a mount's reader can't reach them.
  const bool system_streams_;
  ImageScanResult result_;
  uint64_t location_ = kMftRecordRoot;  // kNoRecord: the orphan folder
  std::set<uint64_t> excluded_;         // folders other mounts cover
  uint8_t ExcludedBit(uint64_t record) const { return !excluded_.empty() && excluded_.count(record) ? kExcluded : 0; }
  std::vector<RecordEntry> entries_;
  std::string names_;
  std::vector<StreamFact> streams_;  // of the records not listed yet
  std::vector<char16_t> upcase_;      // the volume's, for the order of a file's streams
  // Extension records: whom they claim as base, and the streams they hold. Few, unlike all records.
  struct Extension {
    uint64_t base_reference;
    uint16_t sequence;
    bool has_streams;
    bool has_name;  // a $FILE_NAME moved out of a full base record
    uint64_t parent_reference;
    std::u16string name;
  };
  std::unordered_map<uint64_t, Extension> extensions_;
  std::vector<StreamFact> extension_streams_;  // by extension record
  std::vector<StreamFact> list_base_streams_;  // what the bases with attribute lists hold themselves
  bool IsTrueExtension(uint64_t reference, uint64_t base) const;
  void TakeSpreadStreams(uint64_t base, const ImageSpreadRecord& spread, bool followed, std::string& damage);
  std::unordered_map<uint64_t, std::string> list_damage_;  // base record -> what is wrong with its list
  uint64_t damaged_lists_ = 0;
  std::string first_list_damage_;
  // The times, kept only for the records that may have streams: few, unlike all records.
  struct RecordTimes {
    std::optional<int64_t> created;
    uint32_t created_ticks = 0;
    std::optional<int64_t> modified, accessed, changed;
    uint32_t modified_ticks = 0, accessed_ticks = 0, changed_ticks = 0;
  };
  std::unordered_map<uint64_t, RecordTimes> times_;
  std::vector<bool> file_system_;                    // beyond the first records, by $Extend's index
  std::set<std::pair<uint64_t, uint64_t>> system_index_;  // (folder, record) in the indexes read
  std::vector<uint64_t> chain_;
  std::string first_read_error_;
  uint64_t unreadable_indexes_ = 0;
  std::string first_index_error_;
  uint64_t unfollowed_ = 0;  // attribute lists libntfs-3g could not follow
  std::string first_unfollowed_error_;
  uint64_t too_long_ = 0;    // records below a path longer than kMaxPathUnits
  uint64_t first_too_long_ = 0;
  std::vector<std::pair<uint64_t, uint64_t>> damaged_runs_;  // the first runs of damaged records
  std::string bitmap_error_;  // $MFT's bitmap could not be read: wiped records can't be told
  std::unique_ptr<DeletedRecords> deleted_;  // with DeletedFiles: the records no longer in use
  std::optional<std::string> LiveFolderPath(uint64_t reference);
};

constexpr size_t kDamagedRunsNamed = 8;

// "70-79, 120, 300-301" and "and more" past what is kept.
std::string RunsText(const std::vector<std::pair<uint64_t, uint64_t>>& runs, uint64_t total) {
  std::string text;
  uint64_t named = 0;
  for (const auto& [first, last] : runs) {
    text += (text.empty() ? "" : ", ") + std::to_string(first) + (first == last ? "" : "-" + std::to_string(last));
    named += last - first + 1;
  }
  if (named < total) text += ", and more";
  return text;
}

ImageScanResult MftScan::Run(const std::string& folder_inside) {
  if (!ChooseLocation(folder_inside)) return result_;
  if (mount_) {
    // A covered folder that isn't in this volume hangs below one that is.
    for (const auto& path : mount_->excluded)
      if (auto facts = source_.ResolvePath(ImagePathOfMountPath(path), nullptr))
        excluded_.insert(MftRecordNumber(facts->reference));
  }
  ReadRecords();
  RecordProgress read_whole;  // what follows has no count to go by
  engine_.DisplayScanStatistics(source_.ImagePath() + ": listing what the MFT holds", &read_whole);
  if (!engine_.StopRequested() && !entries_.empty()) {
    file_system_.assign(entries_.size(), false);
    FollowAttributeLists();  // first: a name may lie in an extension record
    FindFileSystemRecords();
    SortStreams();
    ListRecords();
  }
  source_.ForgetPendingStreams();
  std::vector<std::string> deleted_problems;
  if (deleted_ && !engine_.StopRequested())
    deleted_problems = deleted_->List(engine_, source_, folder_inside, mount_,
                                      [this](uint64_t reference) { return LiveFolderPath(reference); });

  std::vector<std::string> problems = std::move(deleted_problems);
  if (engine_.StopRequested()) problems.push_back("The scan was stopped");
  for (const auto& damage : source_.OpenedDamaged()) problems.push_back(source_.ImagePath() + ": " + damage);
  uint64_t volume = source_.VolumeBytes(), device = source_.DeviceBytes();
  if (device < volume) {
    problems.push_back(source_.ImagePath() + " is shorter than the volume it holds (" + std::to_string(device) +
                       " of " + std::to_string(volume) + " bytes)");
  }
  if (result_.unreadable > 0) {
    problems.push_back(Counted(result_.unreadable, "MFT record") + " of " + source_.ImagePath() +
                       " could not be read (" + first_read_error_ + ")");
  }
  if (result_.damaged > 0) {
    problems.push_back(Counted(result_.damaged, "MFT record") + " of " + source_.ImagePath() +
                       (result_.damaged == 1 ? " is in use but damaged, and was skipped (record " : " are in use but damaged, and were skipped (records ") +
                       RunsText(damaged_runs_, result_.damaged) + ")");
  }
  if (!bitmap_error_.empty()) {
    problems.push_back(bitmap_error_ + ", so records wiped or overwritten can't be told from unused ones");
  }
  if (unreadable_indexes_ > 0) {
    problems.push_back(Counted(unreadable_indexes_, "folder") + " of the file system in " + source_.ImagePath() +
                       " could not be read, so files that name them as parent are listed as orphans (" +
                       first_index_error_ + ")");
  }
  if (unfollowed_ > 0) {
    problems.push_back(Counted(unfollowed_, "file") + " of " + source_.ImagePath() +
                       (unfollowed_ == 1 ? " has attribute lists" : " have attribute lists") +
                       " that could not be followed; the streams their base and extension records hold are listed (" +
                       first_unfollowed_error_ + ")");
  }
  if (damaged_lists_ > 0) {
    problems.push_back(Counted(damaged_lists_, "file") + " of " + source_.ImagePath() +
                       (damaged_lists_ == 1 ? " has a damaged attribute list" : " have damaged attribute lists") +
                       "; the streams of their base records and true extensions are listed (" + first_list_damage_ + ")");
  }
  if (too_long_ > 0) {
    problems.push_back(std::to_string(too_long_) + " files and folders of " + source_.ImagePath() +
                       " lie below a path longer than " + std::to_string(kMaxPathUnits) +
                       " characters and were not listed (the first is MFT record " + std::to_string(first_too_long_) + ")");
  }
  if (entries_.empty() && problems.empty()) problems.push_back("No MFT records could be read from " + source_.ImagePath());
  result_.complete = problems.empty();
  result_.problems = std::move(problems);
  return result_;
}

bool MftScan::ChooseLocation(const std::string& folder_inside) {
  std::string folder = folder_inside;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty() || folder == "/") return true;
  if (folder == kOrphanFolder) {
    location_ = kNoRecord;
    return true;
  }
  std::string why;
  auto facts = source_.ResolvePath(mount_ ? ImagePathOfMountPath(folder) : folder, &why);
  if (!facts) {
    result_.problems = {why};
    return false;
  }
  if (!facts->is_folder) {
    result_.problems = {folder + " is not a folder in " + source_.ImagePath()};
    return false;
  }
  location_ = MftRecordNumber(facts->reference);
  return true;
}

// ---- reading ----

void MftScan::ReadRecords() {
  uint32_t size = source_.MftRecordSize();
  uint64_t count = source_.MftRecordCount();
  if (size == 0 || count == 0) {
    first_read_error_ = "the volume's $MFT is empty or unreadable";
    result_.unreadable = 1;
    return;
  }
  // Once, to the size the $MFT claims, as far as the device can hold it: growing by doubling would
  // copy ten million entries and hold both copies for a while.
  entries_.reserve(std::min<uint64_t>(count, source_.DeviceBytes() / size + 1));
  // A record the bitmap marks in use must parse: one wiped or overwritten hides a whole file.
  std::string bitmap_error;
  std::optional<std::vector<uint8_t>> bitmap = source_.ReadMftBitmap(&bitmap_error);
  if (!bitmap && !bitmap_error.empty()) bitmap_error_ = bitmap_error;
  // A bitmap shorter than the $MFT leaves the records past it untold.
  if (bitmap && bitmap->size() * 8 < count)
    bitmap_error_ = "the $MFT bitmap of " + source_.ImagePath() + " covers only " + std::to_string(bitmap->size() * 8) +
                    " of its " + std::to_string(count) + " records";
  auto in_use = [&bitmap](uint64_t record) {
    return bitmap && record / 8 < bitmap->size() && ((*bitmap)[record / 8] >> (record % 8) & 1);
  };
  // The progress counts the records in use, as the bitmap tells them; without it, all records.
  auto in_use_between = [&](uint64_t from, uint64_t to) {
    if (!bitmap) return to - from;
    uint64_t n = 0;
    for (uint64_t r = from; r < to && r / 8 < bitmap->size();) {
      if (r % 8 == 0 && r + 8 <= to) {
        n += static_cast<uint64_t>(std::popcount((*bitmap)[r / 8]));
        r += 8;
      } else {
        n += in_use(r++);
      }
    }
    return n;
  };
  uint64_t in_use_total = in_use_between(0, count), in_use_read = 0;
  auto started = std::chrono::steady_clock::now();
  upcase_ = source_.UpcaseTable();
  const std::string& image_path = source_.ImagePath();
  std::string image_name = image_path.substr(image_path.find_last_of('/') + 1);
  // Page-aligned: the kernel copies from the page cache into an unaligned buffer at a quarter of
  // the speed, and that copy is most of the scan's time on a large $MFT.
  size_t bytes = (std::min(kChunkRecords, count) * size + kPageBytes - 1) / kPageBytes * kPageBytes;
  std::unique_ptr<unsigned char, decltype(&std::free)> held(
      static_cast<unsigned char*>(std::aligned_alloc(kPageBytes, bytes)), &std::free);
  if (!held) throw std::bad_alloc();
  unsigned char* buffer = held.get();
  std::vector<MftRecordModel> models(std::min(kChunkRecords, count));
  std::vector<MftRecordStatus> statuses(models.size());
  std::vector<bool> signed_records(models.size());
  std::vector<MftNamedData> soon;
  source_.WillReadMft();
  for (uint64_t first = 0; first < count; first += kChunkRecords) {
    if (engine_.StopRequested()) return;
    uint64_t elapsed_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    RecordProgress progress{in_use_read, in_use_total, RecordProgressText(in_use_read, in_use_total, elapsed_ms)};
    // The file's name alone: a whole path would push the time left out of a status field.
    engine_.DisplayScanStatistics(image_name + ": reading the MFT, " + progress.text, &progress);
    uint64_t want = std::min(kChunkRecords, count - first);
    in_use_read += in_use_between(first, first + want);
    std::string error;
    uint64_t got = source_.ReadMftRecords(first, want, buffer, &error);
    // Past a failure, record by record: one bad sector costs only its own records.
    std::vector<bool> readable(want, true);
    for (uint64_t i = got; i < want; ++i) {
      if (source_.ReadMftRecords(first + i, 1, buffer + i * size, &error) == 1) continue;
      readable[i] = false;
      ++result_.unreadable;
      if (first_read_error_.empty()) first_read_error_ = error;
    }
    entries_.resize(first + want);
    // The chunk is parsed whole first, so that evidence can decode the first bytes of the streams
    // its records hold on other cores while they are taken and listed (and read whole).
    soon.clear();
    for (uint64_t i = 0; i < want; ++i) {
      if (!readable[i]) continue;
      unsigned char* raw = buffer + i * size;
      signed_records[i] = HasFileRecordSignature(raw, size);
      statuses[i] = ParseMftRecord(raw, size, models[i]);
      if (statuses[i] != MftRecordStatus::kValid) continue;
      for (const MftNamedData& stream : models[i].streams)
        if (stream.first_lcn >= 0) soon.push_back({{}, stream.size, 0, stream.first_lcn, stream.first_clusters});
    }
    if (!soon.empty()) source_.WillReadStreamsSoon(soon);
    for (uint64_t i = 0; i < want; ++i) {
      if (!readable[i]) continue;
      ++result_.records_read;
      unsigned char* raw = buffer + i * size;
      switch (statuses[i]) {
        case MftRecordStatus::kUnused:
          if (!signed_records[i] && in_use(first + i)) NoteDamaged(first + i);
          else if (signed_records[i] && deleted_) deleted_->Take(first + i, raw, size);
          break;
        case MftRecordStatus::kCorrupt: NoteDamaged(first + i); break;
        case MftRecordStatus::kValid:
          TakeRecord(first + i, models[i]);
          if (entries_[first + i].flags & kInUse) ListWhileReading(first + i);
          break;
      }
    }
  }
}

void MftScan::NoteDamaged(uint64_t record) {
  ++result_.damaged;
  if (!damaged_runs_.empty() && damaged_runs_.back().second + 1 == record) {
    damaged_runs_.back().second = record;
  } else if (damaged_runs_.size() < kDamagedRunsNamed) {
    damaged_runs_.push_back({record, record});
  }
}

void MftScan::StoreName(RecordEntry& e, const std::u16string& name) {
  e.name_units = static_cast<uint16_t>(std::min<size_t>(name.size(), UINT16_MAX));
  // Inside an image a name is shown as it is addressed there (a lone surrogate as \uD800, a
  // backslash doubled); a mount shows the name its file system gives.
  std::string utf8 = mount_ ? Utf16LeToUtf8(name.data(), name.size()) : ImageStreamNameText(name);
  if (names_.size() + utf8.size() > UINT32_MAX || utf8.size() > UINT16_MAX) return;  // left nameless
  e.name_at = static_cast<uint32_t>(names_.size());
  e.name_size = static_cast<uint16_t>(utf8.size());
  names_ += utf8;
  e.flags |= kNamed;
}

void MftScan::TakeRecord(uint64_t record, const MftRecordModel& model) {
  // What an extension record holds is reached only through its base's attribute list.
  if (model.IsExtensionOf(record)) {
    extensions_[record] = {model.base_reference, model.sequence, !model.streams.empty(),
                           model.has_name, model.parent_reference, model.has_name ? model.name : std::u16string()};
    for (const auto& s : model.streams) extension_streams_.push_back({record, s.name, s.size});
    return;
  }
  RecordEntry& e = entries_[record];
  e.flags = kInUse;
  e.sequence = model.sequence;
  if (model.is_directory && !model.IsLinkFolder()) e.flags |= kFolder;
  if (model.has_attribute_list) e.flags |= kAttributeList;
  if (model.has_name) {
    e.parent = model.parent_reference;
    // Names are kept only where a path may need them.
    if ((e.flags & (kFolder | kAttributeList)) || !model.streams.empty()) {
      StoreName(e, model.name);
    } else {
      e.flags |= kNamed;  // named, but the name itself is never asked for
      e.name_units = static_cast<uint16_t>(model.name.size());
    }
  }
  if (model.has_attribute_list || !model.streams.empty()) {
    auto ticks = [](uint64_t filetime) { return static_cast<uint32_t>(filetime % 10000000ULL); };
    RecordTimes& t = times_[record];
    if (model.has_creation_time)
      t.created = FiletimeToUnix(model.creation_time), t.created_ticks = ticks(model.creation_time);
    if (model.has_other_times) {
      t.modified = FiletimeToUnix(model.modification_time), t.modified_ticks = ticks(model.modification_time);
      t.accessed = FiletimeToUnix(model.access_time), t.accessed_ticks = ticks(model.access_time);
      t.changed = FiletimeToUnix(model.change_time), t.changed_ticks = ticks(model.change_time);
    }
  }
  // The streams of a spread file are gathered once its list is read.
  auto& into = model.has_attribute_list ? list_base_streams_ : streams_;
  for (const auto& s : model.streams) into.push_back({record, s.name, s.size});
}

// The file system's own files: the first records, and what $Extend's index holds under the names
// NTFS gives its files, with everything below the folders among them. Any other file naming one
// of these folders as its parent is an ordinary file.
void MftScan::FindFileSystemRecords() {
  if (entries_.size() <= kMftRecordExtend || !(entries_[kMftRecordExtend].flags & kFolder)) return;
  std::vector<uint64_t> folders{kMftRecordExtend};
  while (!folders.empty() && !engine_.StopRequested()) {
    uint64_t folder = folders.back();
    folders.pop_back();
    std::string error;
    auto index = source_.ReadFolderIndex(MakeMftReference(folder, entries_[folder].sequence), &error);
    if (!index) {
      if (unreadable_indexes_++ == 0) first_index_error_ = error;
      continue;
    }
    for (const auto& entry : *index) {
      uint64_t child = MftRecordNumber(entry.reference);
      if (child >= entries_.size()) continue;
      system_index_.insert({folder, child});
      if (folder == kMftRecordExtend && !IsExtendFileName(entry.name)) continue;
      if (MftRecordNumber(entries_[child].parent) != folder) continue;  // its own name says otherwise
      if (IsFileSystemRecord(child)) continue;  // seen already: indexes that loop end here
      file_system_[child] = true;
      if (entry.is_folder) folders.push_back(child);
    }
  }
}

// A record an attribute list names is a true extension of the base when it is in use, names that
// base (sequence number included) as its own, and bears the sequence number the list gives it.
bool MftScan::IsTrueExtension(uint64_t reference, uint64_t base) const {
  auto it = extensions_.find(MftRecordNumber(reference));
  if (it == extensions_.end()) return false;
  const Extension& x = it->second;
  uint16_t listed = MftSequence(reference);
  return MftRecordNumber(x.base_reference) == base && MftSequence(x.base_reference) == entries_[base].sequence &&
         (listed == 0 || listed == x.sequence);
}

// The streams of a spread file: what libntfs-3g reaches through the attribute list (what `cat` and
// `delete` reach), and whatever the base record and the true extensions the list names hold
// themselves, so that a damaged list entry hides nothing. Extension records a readable list
// doesn't name (stale copies) make no row; where the list can't be read at all, every extension
// record naming the base is taken instead.
void MftScan::TakeSpreadStreams(uint64_t base, const ImageSpreadRecord& spread, bool followed, std::string& damage) {
  std::vector<StreamFact> found;
  auto add = [&found](const StreamFact& s) {
    for (const auto& f : found)
      if (f.name == s.name) return;
    found.push_back(s);
  };
  auto own = std::equal_range(list_base_streams_.begin(), list_base_streams_.end(), StreamFact{base, {}, 0}, ByRecord);
  for (auto it = own.first; it != own.second; ++it) add(*it);
  if (spread.list_read) {
    for (uint64_t reference : spread.list_references) {
      if (!IsTrueExtension(reference, base)) {
        if (damage.empty())
          damage = "The attribute list of MFT record " + std::to_string(base) + " names MFT record " +
                   std::to_string(MftRecordNumber(reference)) + ", which is not an extension of it";
        continue;
      }
      if (!extensions_.at(MftRecordNumber(reference)).has_streams) continue;
      auto held = std::equal_range(extension_streams_.begin(), extension_streams_.end(),
                                   StreamFact{MftRecordNumber(reference), {}, 0}, ByRecord);
      for (auto it = held.first; it != held.second; ++it) add({base, it->name, it->size});
    }
    if (!spread.list_whole && damage.empty())
      damage = "The attribute list of MFT record " + std::to_string(base) + " is cut short or malformed";
  } else {
    // The list itself can't be read: the extension records that name this base stand in for it.
    for (const auto& [record, x] : extensions_) {
      if (!x.has_streams || !IsTrueExtension(MakeMftReference(record, 0), base)) continue;
      auto held = std::equal_range(extension_streams_.begin(), extension_streams_.end(), StreamFact{record, {}, 0},
                                   ByRecord);
      for (auto it = held.first; it != held.second; ++it) add({base, it->name, it->size});
    }
  }
  if (followed)
    for (const auto& s : spread.streams) add({base, s.name, s.size});
  for (auto& s : found) streams_.push_back(std::move(s));
}

// Files whose attributes spread over several records are read through the base's attribute list,
// as libntfs-3g reads them, and checked against the records the list names.
void MftScan::FollowAttributeLists() {
  std::stable_sort(list_base_streams_.begin(), list_base_streams_.end(), ByRecord);
  std::stable_sort(extension_streams_.begin(), extension_streams_.end(), ByRecord);
  for (uint64_t r = 0; r < entries_.size(); ++r) {
    RecordEntry& e = entries_[r];
    if (!(e.flags & kInUse) || !(e.flags & kAttributeList) || (IsFileSystemRecord(r) && !system_streams_)) continue;
    if (engine_.StopRequested()) return;
    ImageSpreadRecord spread;
    std::string error, damage;
    bool followed = source_.ReadSpreadRecord(MakeMftReference(r, e.sequence), spread, &error);
    if (!followed && unfollowed_++ == 0) first_unfollowed_error_ = error;
    TakeSpreadStreams(r, spread, followed, damage);
    if (!damage.empty()) list_damage_[r] = std::move(damage);
    if (followed && !(e.flags & kNamed) && spread.has_name) {
      e.parent = spread.parent_reference;
      StoreName(e, spread.name);
    }
    if (!(e.flags & kNamed)) {
      // The library could not give the name: a true extension holding one does.
      for (uint64_t reference : spread.list_read ? spread.list_references : std::vector<uint64_t>{}) {
        auto x = extensions_.find(MftRecordNumber(reference));
        if (x == extensions_.end() || !x->second.has_name || !IsTrueExtension(reference, r)) continue;
        e.parent = x->second.parent_reference;
        StoreName(e, x->second.name);
        break;
      }
    }
  }
}

void MftScan::SortStreams() {
  std::stable_sort(streams_.begin(), streams_.end(), [this](const StreamFact& a, const StreamFact& b) {
    if (a.record != b.record) return a.record < b.record;
    return CollateNtfsNames(a.name, b.name, upcase_) < 0;
  });
}

// ---- placing records in the tree ----

bool MftScan::ValidParent(uint64_t record, uint64_t& parent) const {
  const RecordEntry& e = entries_[record];
  if (!(e.flags & kNamed)) return false;
  parent = MftRecordNumber(e.parent);
  if (parent >= entries_.size()) return false;
  const RecordEntry& p = entries_[parent];
  uint16_t sequence = MftSequence(e.parent);
  if (!(p.flags & kInUse) || !(p.flags & kFolder) || (sequence != 0 && sequence != p.sequence)) return false;
  // A folder of the file system's own holds only what its index says; anything else claiming it as
  // parent goes with the orphans, where its record number finds it again.
  if (parent != kMftRecordRoot && IsFileSystemRecord(parent)) return system_index_.count({parent, record}) > 0;
  return true;
}

uint8_t MftScan::PlaceOf(uint64_t record) {
  auto settled = [this](uint64_t r) {
    uint8_t p = entries_[r].place & kPlaceMask;
    return p != kUnknown && p != kVisiting;
  };
  auto make_root = [this](uint64_t r, Place tree) {
    RecordEntry& e = entries_[r];
    e.place = static_cast<uint8_t>(tree | (r == location_ ? kInside : 0) | ExcludedBit(r));
    e.depth = 0;
    // "/$OrphanFiles/#<record>-<name>"
    e.path_units = r == kMftRecordRoot ? 0
                                       : static_cast<uint16_t>(std::string(kOrphanFolder).size() + 2 +
                                                               std::to_string(r).size() + e.name_units);
  };
  if (record == kMftRecordRoot && !settled(record)) make_root(record, kRootTree);
  if (settled(record)) return entries_[record].place;

  // Follow the parents up to a record already placed, then place the chain on the way back.
  chain_.clear();
  uint64_t x = record;
  for (;;) {
    if (x == kMftRecordRoot) {
      if (!settled(x)) make_root(x, kRootTree);
      break;
    }
    if (settled(x)) break;
    if ((entries_[x].place & kPlaceMask) == kVisiting) {  // a loop: cut it here
      make_root(x, kOrphanTree);
      break;
    }
    entries_[x].place = kVisiting;
    chain_.push_back(x);
    uint64_t parent = 0;
    if (!ValidParent(x, parent)) {
      make_root(x, kOrphanTree);
      break;
    }
    x = parent;
  }
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
    uint64_t y = *it;
    if (settled(y)) continue;
    RecordEntry& e = entries_[y];
    const RecordEntry& p = entries_[MftRecordNumber(e.parent)];
    uint8_t tree = p.place & kPlaceMask;
    uint32_t units = uint32_t(p.path_units) + 1 + e.name_units;
    bool inside = y == location_ || (p.place & kInside);
    uint8_t excluded = static_cast<uint8_t>((p.place & kExcluded) | ExcludedBit(y));
    if (tree == kTooLong || units > kMaxPathUnits) {
      e.place = static_cast<uint8_t>(kTooLong | (inside ? kInside : 0) | excluded);
      e.depth = p.depth;  // nothing below is ever walked up to make a path
      e.path_units = kMaxPathUnits;
    } else {
      e.place = static_cast<uint8_t>(tree | (inside ? kInside : 0) | excluded);
      e.depth = static_cast<uint16_t>(p.depth + 1);
      e.path_units = static_cast<uint16_t>(units);
    }
  }
  return entries_[record].place;
}

bool MftScan::InScope(uint64_t record, uint8_t place) {
  if (place & kExcluded) return false;
  uint8_t tree = place & kPlaceMask;
  bool folder = entries_[record].flags & kFolder;
  if (location_ == kNoRecord) {  // the orphan folder
    if (tree != kOrphanTree) return false;
    return engine_.options().ScanSubfolders || (entries_[record].depth == 0 && !folder);
  }
  if (engine_.options().ScanSubfolders) {
    // The whole volume takes in the orphan folder, which hangs below the root.
    return (place & kInside) || (location_ == kMftRecordRoot && (tree == kOrphanTree || tree == kTooLong));
  }
  if (record == location_) return true;
  uint64_t parent = 0;
  return !folder && entries_[record].depth > 0 && ValidParent(record, parent) && parent == location_;
}

std::string MftScan::PathOf(uint64_t record) {
  if (record == kMftRecordRoot) return "/";
  chain_.clear();
  uint64_t x = record;
  while (x != kMftRecordRoot) {
    chain_.push_back(x);
    if (entries_[x].depth == 0) break;  // the root of an orphan tree
    x = MftRecordNumber(entries_[x].parent);
  }
  std::string path;
  auto it = chain_.rbegin();
  if (x != kMftRecordRoot) {
    std::string name = NameOf(entries_[x]);
    path = std::string(kOrphanFolder) + "/#" + std::to_string(x) + (name.empty() ? "" : "-" + name);
    ++it;
  }
  for (; it != chain_.rend(); ++it) path += "/" + NameOf(entries_[*it]);
  return path;
}

// The path of the folder in use that `reference` names, for a deleted file below it.
std::optional<std::string> MftScan::LiveFolderPath(uint64_t reference) {
  uint64_t record = MftRecordNumber(reference);
  if (record >= entries_.size()) return std::nullopt;
  const RecordEntry& e = entries_[record];
  uint16_t sequence = MftSequence(reference);
  if (!(e.flags & kInUse) || !(e.flags & kFolder) || (sequence != 0 && sequence != e.sequence)) return std::nullopt;
  if ((PlaceOf(record) & kPlaceMask) == kTooLong) return std::nullopt;
  return PathOf(record);
}

// ---- listing ----

void MftScan::ListRecords() {
  size_t next_stream = 0;
  for (uint64_t r = 0; r < entries_.size(); ++r) {
    if (engine_.StopRequested()) return;
    size_t first_stream = next_stream;
    while (next_stream < streams_.size() && streams_[next_stream].record == r) ++next_stream;
    if (!(entries_[r].flags & kListed)) ListRecord(r, first_stream, next_stream);
  }
}

// A record is listed while the $MFT is still read once everything its path is made of is final:
// each folder up to the root read, in use and named in its own record, none of them the file
// system's own, and no attribute list on the way (what a list holds is gathered at the end). A
// record read before its folder waits for the end, so no path is ever made from a guess.
bool MftScan::PathIsFinal(uint64_t record) const {
  uint64_t x = record;
  for (int steps = 0; steps < kMostFoldersFollowedEarly; ++steps) {
    if (x == kMftRecordRoot) return true;
    const RecordEntry& e = entries_[x];
    if (x < kMftFirstOrdinaryRecord || !(e.flags & kInUse) || (e.flags & kAttributeList)) return false;
    if (x != record && (e.flags & kListed)) return true;  // its own path was final
    if (!(e.flags & kNamed)) return false;
    uint64_t parent = MftRecordNumber(e.parent);
    if (parent >= entries_.size()) return false;  // not read yet
    const RecordEntry& p = entries_[parent];
    uint16_t sequence = MftSequence(e.parent);
    if (!(p.flags & kInUse) || !(p.flags & kFolder) || (sequence != 0 && sequence != p.sequence)) return false;
    x = parent;
  }
  return false;  // deep, or a loop: left for the end
}

void MftScan::ListWhileReading(uint64_t record) {
  if (!PathIsFinal(record)) return;
  // Its streams are the last ones taken.
  size_t first = streams_.size();
  while (first > 0 && streams_[first - 1].record == record) --first;
  std::stable_sort(streams_.begin() + static_cast<std::ptrdiff_t>(first), streams_.end(),
                   [this](const StreamFact& a, const StreamFact& b) { return CollateNtfsNames(a.name, b.name, upcase_) < 0; });
  ListRecord(record, first, streams_.size());
  entries_[record].flags |= kListed;
  streams_.resize(first);
  times_.erase(record);
}

void MftScan::ListRecord(uint64_t r, size_t first_stream, size_t next_stream) {
  const ScanOptions& options = engine_.options();
  ScanCounters& counters = engine_.counters();
  const RecordEntry& e = entries_[r];
  if (!(e.flags & kInUse)) return;
  // The file system's own files count only when asked for, and only those holding streams.
  if (IsFileSystemRecord(r) && (!system_streams_ || first_stream == next_stream)) return;
  uint8_t place = PlaceOf(r);
  if (!InScope(r, place)) return;
  if ((place & kPlaceMask) == kTooLong) {
    if (too_long_++ == 0) first_too_long_ = r;
    return;
  }
  if (auto damage = list_damage_.find(r); damage != list_damage_.end()) {
    if (damaged_lists_++ == 0) first_list_damage_ = damage->second;
    engine_.RecordError(mount_ ? mount_->PathOf(PathOf(r)) : PathOf(r), damage->second);
  }
  bool folder = e.flags & kFolder;
  (folder ? counters.folders : counters.files).fetch_add(1, std::memory_order_relaxed);
  if (first_stream == next_stream || (folder && !options.CheckStreamInFolder)) return;

  std::vector<ListedStream> listed;
  listed.reserve(next_stream - first_stream);
  for (size_t i = first_stream; i < next_stream; ++i) {
    const StreamFact& s = streams_[i];
    // Rows of a mount read through its device carry the names the mount shows, as a walk would.
    listed.push_back({mount_ ? MountStreamNameText(s.name) : ImageStreamNameText(s.name), s.size});
  }
  ImageRecordFacts facts;
  facts.reference = MakeMftReference(r, e.sequence);
  facts.is_folder = folder;
  if (auto t = times_.find(r); t != times_.end()) {
    facts.creation_time = t->second.created;
    facts.modification_time = t->second.modified;
    facts.access_time = t->second.accessed;
    facts.change_time = t->second.changed;
    facts.creation_ticks = t->second.created_ticks;
    facts.modification_ticks = t->second.modified_ticks;
    facts.access_ticks = t->second.accessed_ticks;
    facts.change_ticks = t->second.changed_ticks;
  }
  std::string path = PathOf(r);
  if (filter_) {
    filter_(path, listed);
    if (listed.empty()) return;
  }
  source_.RememberRecord(path, facts, std::move(listed));
  if (mount_) engine_.EnumStreams(*mount_->reader, mount_->PathOf(path), folder, mount_->owner);
  else engine_.EnumStreams(source_, path, folder);
}

}  // namespace

ImageScanResult ScanNtfsImage(ScanEngine& engine, NtfsImageSource& source, const std::string& folder_inside,
                              const MountView* mount, const StreamListFilter& filter) {
  MftScan scan(engine, source, mount, filter);
  return scan.Run(folder_inside);
}

}  // namespace tessivar
