#include "scan/deleted_records.h"

#include <algorithm>

#include "ntfs/mft_record.h"
#include "platform/system.h"
#include "scan/mft_scan.h"

namespace tessivar {

namespace {

// Folders followed up from a deleted file before its path is given up as a loop.
constexpr int kMaxDepth = 1024;

// Where a path at or below `folder` lies ("/" holds everything).
bool AtOrBelow(const std::string& path, const std::string& folder) {
  if (folder.empty() || folder == "/") return true;
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/' || path[folder.size()] == ':');
}

}  // namespace

void DeletedRecords::Take(uint64_t record, unsigned char* raw, size_t size) {
  MftRecordModel model;
  if (ParseFreedMftRecord(raw, size, model) != MftRecordStatus::kValid) return;
  if (model.IsExtensionOf(record)) {
    if (model.streams.empty()) return;
    Extension x{record, model.base_reference, {}};
    for (const auto& s : model.streams) x.streams.push_back({ImageStreamNameText(s.name), std::max<int64_t>(s.size, 0)});
    extensions_.push_back(std::move(x));
    return;
  }
  if (!model.has_standard_information) return;
  if (model.streams.empty() && !model.is_directory && !model.has_attribute_list) return;
  Entry e;
  e.spread = model.has_attribute_list;
  e.sequence = model.sequence;
  e.folder = model.is_directory;
  if (model.has_name) {
    e.parent = model.parent_reference;
    e.name = model.name;
  }
  e.facts.reference = MakeMftReference(record, model.sequence);
  e.facts.is_folder = model.is_directory;
  if (model.has_creation_time) {
    e.facts.creation_time = FiletimeToUnix(model.creation_time);
    e.facts.creation_ticks = static_cast<uint32_t>(model.creation_time % 10000000ULL);
  }
  if (model.has_other_times) {
    e.facts.modification_time = FiletimeToUnix(model.modification_time);
    e.facts.access_time = FiletimeToUnix(model.access_time);
    e.facts.change_time = FiletimeToUnix(model.change_time);
    e.facts.modification_ticks = static_cast<uint32_t>(model.modification_time % 10000000ULL);
    e.facts.access_ticks = static_cast<uint32_t>(model.access_time % 10000000ULL);
    e.facts.change_ticks = static_cast<uint32_t>(model.change_time % 10000000ULL);
  }
  for (const auto& s : model.streams) e.streams.push_back({ImageStreamNameText(s.name), std::max<int64_t>(s.size, 0)});
  if (!e.streams.empty()) with_streams_.push_back(record);
  entries_.emplace(record, std::move(e));
}

// The streams a deleted spread file's extension records hold join its own: each extension that
// names it as base, with the sequence number the base had or, freed since, has now.
void DeletedRecords::JoinExtensions() {
  bool joined = false;
  for (Extension& x : extensions_) {
    auto base = entries_.find(MftRecordNumber(x.base_reference));
    if (base == entries_.end() || !base->second.spread) continue;
    Entry& e = base->second;
    uint16_t named = MftSequence(x.base_reference);
    if (named != 0 && e.sequence != named && e.sequence != uint16_t(named + 1)) continue;
    bool had = !e.streams.empty();
    for (auto& s : x.streams) {
      bool seen = false;
      for (const auto& own : e.streams) seen = seen || own.name == s.name;
      if (!seen) e.streams.push_back(std::move(s));
    }
    e.extensions.push_back(x.record);
    if (!had && !e.streams.empty()) {
      with_streams_.push_back(base->first);
      joined = true;
    }
  }
  extensions_.clear();
  if (joined) std::sort(with_streams_.begin(), with_streams_.end());
}

// Up the parents as far as they lead: a folder in use ends the chain with its path; a deleted
// folder whose sequence number still fits (freeing a record steps it by one) goes on; anything
// else makes the topmost record an orphan, "/$OrphanFiles/#<record>-<name>".
std::string DeletedRecords::PathOf(uint64_t record, const LiveFolderPath& live_folder, bool mount_names) {
  auto text = [mount_names](const std::u16string& name) {
    return mount_names ? Utf16LeToUtf8(name.data(), name.size()) : ImageStreamNameText(name);
  };
  std::string below;
  uint64_t at = record;
  for (int depth = 0;; ++depth) {
    const Entry& e = entries_.at(at);
    std::string self = text(e.name);
    if (auto live = e.name.empty() ? std::nullopt : live_folder(e.parent))
      return (*live == "/" ? "" : *live) + "/" + self + below;
    uint64_t parent = MftRecordNumber(e.parent);
    uint16_t wanted = MftSequence(e.parent);
    auto up = entries_.find(parent);
    bool leads = depth < kMaxDepth && !e.name.empty() && parent != at && up != entries_.end() && up->second.folder &&
                 (wanted == 0 || up->second.sequence == wanted || up->second.sequence == uint16_t(wanted + 1));
    if (!leads) return std::string(kOrphanFolder) + "/#" + std::to_string(at) + (self.empty() ? "" : "-" + self) + below;
    below = "/" + self + below;
    at = parent;
  }
}

std::vector<std::string> DeletedRecords::List(ScanEngine& engine, NtfsImageSource& volume,
                                              const std::string& folder_inside, const MountView* mount,
                                              const LiveFolderPath& live_folder) {
  std::vector<std::string> problems;
  JoinExtensions();
  if (with_streams_.empty()) return problems;
  std::shared_ptr<NtfsImageSource> held = std::dynamic_pointer_cast<NtfsImageSource>(volume.weak_from_this().lock());
  std::string why;
  std::shared_ptr<RecordStreamSource> source = held ? OpenDeletedStreams(held, &why) : nullptr;
  if (!source) {
    problems.push_back(std::to_string(with_streams_.size()) + " deleted files with named streams in " +
                       volume.ImagePath() + " were not listed: " +
                       (held ? why : std::string("the volume is not held where its rows could keep it open")));
    return problems;
  }
  std::string folder = folder_inside;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  engine.DisplayScanStatistics(volume.ImagePath() + ": listing the streams of deleted files");
  for (uint64_t record : with_streams_) {
    if (engine.StopRequested()) break;
    std::string path = PathOf(record, live_folder, mount != nullptr);
    if (!AtOrBelow(path, folder) && !(folder == kOrphanFolder && AtOrBelow(path, kOrphanFolder))) continue;
    Entry& e = entries_.at(record);
    std::string shown = mount ? mount->PathOf(path) : path;
    source->AddRecord(shown, {record, e.facts, std::move(e.streams), std::move(e.extensions)});
    engine.EnumStreams(*source, shown, e.folder);
  }
  source->ForgetPendingStreams();
  if (uint64_t absent = source->AbsentContents())
    problems.push_back(std::to_string(absent) + (absent == 1 ? " deleted file's stream" : " deleted files' streams") +
                       " in " + volume.ImagePath() + " had their contents outside the copied $MFT, so they were not read");
  return problems;
}

}  // namespace tessivar
