#include "scan/shadow_scan.h"

#include <algorithm>
#include <cerrno>

#include "evidence/shadow_copies.h"
#include "platform/digest.h"
#include "scan/mft_scan.h"

namespace tessivar {

namespace {

// The SHA-256 of a stream read whole; empty when it can't be opened or read, `code` then set
// (ENOENT: there is no such stream or file).
std::string Sha256Of(StreamSource& source, const std::string& base, const std::string& name, int* code) {
  OpError error;
  std::unique_ptr<StreamReader> reader = source.OpenStream(base, name, &error);
  if (!reader) {
    *code = error.code ? error.code : EIO;
    return {};
  }
  Digest digest(DigestAlgorithm::kSha256);
  std::vector<char> block(1 << 16);
  for (ssize_t got; (got = reader->Read(block.data(), block.size())) != 0;) {
    if (got < 0 || !digest.Update(block.data(), size_t(got))) {
      *code = EIO;
      return {};
    }
  }
  return digest.FinishHex();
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

const LiveStreams::Facts& LiveStreams::Of(const std::string& base, const std::string& name) {
  auto [it, added] = seen_.try_emplace({base, name});
  Facts& facts = it->second;
  if (!added) return facts;
  OpError error;
  std::optional<int64_t> size = live_.StreamSize(base, name, &error);
  if (!size) {
    facts.code = error.code ? error.code : EIO;
    return facts;
  }
  facts.size = *size;
  facts.sha256 = Sha256Of(live_, base, name, &facts.code);
  return facts;
}

LiveState CompareWithLive(StreamSource& store, LiveStreams& live, const std::string& base, const std::string& name,
                          int64_t size) {
  const LiveStreams::Facts& now = live.Of(base, name);
  if (now.code == ENOENT) return LiveState::kGone;
  // What can't be compared is listed, never taken for the same.
  if (now.code != 0 || now.size != size) return LiveState::kChanged;
  int code = 0;
  std::string then = Sha256Of(store, base, name, &code);
  return !then.empty() && then == now.sha256 ? LiveState::kSame : LiveState::kChanged;
}

ShadowScanResult ScanShadowCopies(ScanEngine& engine, NtfsImageSource& live, std::shared_ptr<EvidenceRange> volume,
                                  const std::string& label, int partition, const std::string& folder_inside, bool all) {
  ShadowScanResult result;
  ShadowCopies copies = OpenShadowCopies(std::move(volume), label);
  if (!copies.error.empty()) result.problems.push_back(copies.error);
  ScanEngine::Analyzer rate = engine.analyzer();
  LiveStreams live_streams(live);  // a live stream is read once, however many stores list it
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
        LiveState state = CompareWithLive(*source, live_streams, path, s.name, s.size);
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
