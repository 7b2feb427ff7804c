#include "scan/shadow_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "evidence/shadow_copies.h"
#include "scan/mft_scan.h"

namespace tessivar {

namespace {

// Reads up to `count` bytes, as many as the stream gives; fewer only at its end. -1 on failure.
ssize_t ReadFull(StreamReader& reader, char* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t got = reader.Read(buffer + done, count - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += size_t(got);
  }
  return ssize_t(done);
}

ScanCountValues Minus(const ScanCountValues& after, const ScanCountValues& before) {
  ScanCountValues d;
  d.total = after.total - before.total;
  d.dangerous = after.dangerous - before.dangerous;
  d.suspicious = after.suspicious - before.suspicious;
  d.analysis = after.analysis - before.analysis;
  d.folders = after.folders - before.folders;
  d.files = after.files - before.files;
  return d;
}

// Adds "removed since the shadow copy of ..." to the message of each row the live volume no
// longer has, once the scan's own analysis has rated it.
ScanEngine::Analyzer MarkingRemoved(ScanEngine::Analyzer rate, std::shared_ptr<const ShadowOrigin> origin) {
  return [rate = std::move(rate), origin = std::move(origin)](ScanEngine& engine, StreamSource& source,
                                                              const std::vector<RowId>& rows) {
    rate(engine, source, rows);
    for (RowId id : rows) {
      std::optional<ResultRow> row = engine.list().Find(id);
      if (!row || origin->LiveState(row->BasePath(), row->name) != LiveStateName(LiveState::kGone)) continue;
      RowVerdict verdict = row->verdict;
      std::string when = origin->created_short().empty() ? "its shadow copy" : "the shadow copy of " + origin->created_short();
      verdict.message += (verdict.message.empty() ? "" : "; ") + std::string("removed since ") + when;
      engine.list().ApplyVerdict(id, std::move(verdict), row->yara_matches);
    }
  };
}

}  // namespace

const char* LiveStateName(LiveState state) {
  switch (state) {
    case LiveState::kSame: return "same";
    case LiveState::kChanged: return "changed";
    case LiveState::kGone: return "gone";
  }
  return "changed";
}

LiveState CompareWithLive(StreamSource& store, StreamSource& live, const std::string& base, const std::string& name,
                          int64_t size) {
  OpError error;
  std::optional<int64_t> live_size = live.StreamSize(base, name, &error);
  if (!live_size) return error.code == ENOENT ? LiveState::kGone : LiveState::kChanged;
  if (*live_size != size) return LiveState::kChanged;
  std::unique_ptr<StreamReader> then = store.OpenStream(base, name, nullptr);
  std::unique_ptr<StreamReader> now = live.OpenStream(base, name, &error);
  if (!now) return error.code == ENOENT ? LiveState::kGone : LiveState::kChanged;
  if (!then) return LiveState::kChanged;  // what can't be compared is listed, never taken for the same
  std::vector<char> a(1 << 16), b(1 << 16);
  for (;;) {
    ssize_t got_a = ReadFull(*then, a.data(), a.size());
    ssize_t got_b = ReadFull(*now, b.data(), b.size());
    if (got_a < 0 || got_b < 0 || got_a != got_b) return LiveState::kChanged;
    if (got_a == 0) return LiveState::kSame;
    if (std::memcmp(a.data(), b.data(), size_t(got_a)) != 0) return LiveState::kChanged;
  }
}

ShadowScanResult ScanShadowCopies(ScanEngine& engine, NtfsImageSource& live, std::shared_ptr<EvidenceRange> volume,
                                  const std::string& label, int partition, const std::string& folder_inside, bool all) {
  ShadowScanResult result;
  ShadowCopies copies = OpenShadowCopies(std::move(volume), label);
  if (!copies.error.empty()) result.problems.push_back(copies.error);
  ScanEngine::Analyzer rate = engine.analyzer();
  for (const ShadowStore& store : copies.stores) {
    if (engine.StopRequested()) break;
    if (!store.range) {
      result.problems.push_back(store.error);
      continue;
    }
    std::string why;
    std::shared_ptr<NtfsImageSource> source = OpenNtfsInEvidence(store.range, 0, store.range->Size(), partition, &why);
    if (!source) {
      result.problems.push_back(why.empty() ? store.range->Path() + " can't be opened as an NTFS volume" : why);
      continue;
    }
    auto origin = std::make_shared<ShadowOrigin>(store.number, store.id, FiletimeIso(store.created_filetime),
                                                 FiletimeShort(store.created_filetime));
    source->SetShadow(origin);
    StreamListFilter keep = [&](const std::string& path, std::vector<ListedStream>& streams) {
      std::erase_if(streams, [&](const ListedStream& s) {
        LiveState state = CompareWithLive(*source, live, path, s.name, s.size);
        origin->SetLiveState(path, s.name, LiveStateName(state));
        return state == LiveState::kSame && !all;
      });
    };
    ScanCountValues before = engine.counters().Load();
    if (rate) engine.SetAnalyzer(MarkingRemoved(rate, origin));
    ImageScanResult scanned = ScanNtfsImage(engine, *source, folder_inside, nullptr, keep);
    if (rate) engine.SetAnalyzer(rate);
    if (!scanned.complete && !engine.StopRequested()) {
      if (scanned.problems.empty()) scanned.problems.push_back("it could not be read whole");
      for (const auto& p : scanned.problems) result.problems.push_back(store.range->Path() + ": " + p);
    }
    result.snapshots.push_back(
        {partition, store.number, store.id, origin->created(), Minus(engine.counters().Load(), before)});
  }
  return result;
}

}  // namespace tessivar
