/*
 * Examines a stream against YARA rules and hash lists and keeps its first bytes for typing,
 * sharing one main pass over the data. LoadHunt fills a Hunt first; HuntStream then runs HuntOnce
 * for a stream and adds the outcome to the tally. HuntOnce hands the rules a reader that also
 * feeds the digests and the head, and afterwards reads whatever the scan left behind. The findings
 * may point to a list inside the Hunt, so the Hunt must stay alive and unchanged as long as they
 * are used.
 */
#include "analysis/stream_hunt.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/digest.h"

namespace tessivar {

namespace {

// The digests the lists ask for, over every byte once.
class DigestSet {
 public:
  // Only algorithms that at least one list needs are set up, so the others cost nothing. The
  // pointer to member lets one lambda put each of the three questions to both groups of lists.
  explicit DigestSet(const Hunt& hunt) {
    auto any = [&](bool (HashList::*needs)() const) {
      for (const auto* lists : {&hunt.known_bad, &hunt.known_good})
        for (const auto& list : *lists)
          if ((list.*needs)()) return true;
      return false;
    };
    if (any(&HashList::NeedsMd5)) md5_.emplace(DigestAlgorithm::kMd5);
    if (any(&HashList::NeedsSha1)) sha1_.emplace(DigestAlgorithm::kSha1);
    if (any(&HashList::NeedsSha256)) sha256_.emplace(DigestAlgorithm::kSha256);
  }
  bool Wanted() const { return md5_ || sha1_ || sha256_; }
  void Update(const void* data, size_t size) {
    for (auto* digest : {&md5_, &sha1_, &sha256_})
      if (*digest) (*digest)->Update(data, size);
  }
  StreamDigests Finish() {
    StreamDigests d;
    if (md5_) d.md5 = md5_->FinishHex();
    if (sha1_) d.sha1 = sha1_->FinishHex();
    if (sha256_) d.sha256 = sha256_->FinishHex();
    return d;
  }

 private:
  std::optional<Digest> md5_, sha1_, sha256_;
};

// The stream's own reader, with every byte going to the digests and the first ones to the head.
class FirstPassReader : public StreamReader {
 public:
  FirstPassReader(StreamReader& inner, DigestSet& digests, StreamHead& head)
      : inner_(inner), digests_(digests), head_(head) {}
  ssize_t Read(void* buffer, size_t count) override {
    ssize_t got = inner_.Read(buffer, count);
    if (got <= 0) return got;
    digests_.Update(buffer, static_cast<size_t>(got));
    // Once the head is full this is 0 and later reads only feed the digests. Until then it gathers
    // the head from reads of any size.
    size_t into_head = std::min(static_cast<size_t>(got), head_.bytes.size() - head_.count);
    std::memcpy(head_.bytes.data() + head_.count, buffer, into_head);
    head_.count += into_head;
    return got;
  }

 private:
  // All three are borrowed from HuntOnce, whose locals outlive this reader.
  StreamReader& inner_;
  DigestSet& digests_;
  StreamHead& head_;
};

// Reads to the end (or only one byte more when `all` is false); the bytes read, -1 on failure.
int64_t ReadRest(StreamReader& reader, bool all) {
  char buffer[64 * 1024];
  int64_t total = 0;
  for (;;) {
    ssize_t got = reader.Read(buffer, all ? sizeof buffer : 1);
    if (got < 0) return -1;
    // With `all` false this returns after a single read, giving 1 if a byte was there and 0 at the
    // end.
    if (got == 0 || !all) return total + got;
    total += got;
  }
}

// 16777216 becomes "16 MiB" and 1000000 stays "1000000 bytes", so no figure is rounded.
std::string ByteText(uint64_t bytes) {
  if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string StreamFindings::Note(const Hunt& hunt) const {
  if (!hunt.rules && !read_failed) return {};
  // Only the first reason that applies is told. A failed read comes first and is the one reason
  // reported even without rules.
  if (read_failed) return "the stream could not be read whole";
  if (timed_out) return "YARA timed out after " + std::to_string(hunt.yara_timeout_seconds) + " s";
  if (!yara_error.empty()) return "YARA failed: " + yara_error;
  if (cut) return "YARA saw only the first " + ByteText(rules_saw);
  return {};
}

namespace {

StreamFindings HuntOnce(const Hunt& hunt, StreamSource& source, const std::string& base, const std::string& name,
                        int64_t size_hint) {
  StreamFindings found;
  std::unique_ptr<StreamReader> reader = source.OpenStream(base, name, nullptr);
  if (!reader) return found;
  found.opened = true;
  DigestSet digests(hunt);
  FirstPassReader first_pass(*reader, digests, found.head);

  bool more_to_read = true;
  if (hunt.rules) {
    // Captures by reference, so it may be called only while this function is running.
    auto reopen = [&source, &base, &name]() { return source.OpenStream(base, name, nullptr); };
    YaraScan scan = hunt.rules->Match(first_pass, reopen, hunt.yara_max_bytes, hunt.yara_timeout_seconds, size_hint);
    found.matches = std::move(scan.matches);
    found.rules_saw = scan.bytes;
    found.timed_out = scan.timed_out;
    found.read_failed = scan.read_failed;
    found.yara_error = std::move(scan.error);
    // Only a scan stopped early (the limit, the timeout, a failure) leaves bytes behind.
    more_to_read = scan.reached_limit || scan.timed_out || !found.yara_error.empty();
    // Reaching the limit does not yet mean that something was missed: a stream exactly as long as
    // the limit has no rest and is not cut. One further byte settles that, but digests need the
    // whole rest.
    if (scan.reached_limit && !found.read_failed) {
      int64_t rest = ReadRest(first_pass, digests.Wanted());
      if (rest < 0) found.read_failed = true;
      found.cut = rest > 0;
      more_to_read = false;
    }
  }
  // Without rules `more_to_read` is still true, so this is where the whole stream is read for the
  // digests.
  if (more_to_read && digests.Wanted() && !found.read_failed && ReadRest(first_pass, true) < 0) found.read_failed = true;
  // Lists without a single digest read nothing: the head is still wanted for typing.
  while (!found.read_failed && found.head.count < found.head.bytes.size()) {
    // Reading single bytes stops exactly when the head is full. After a complete pass the first
    // read returns 0 and ends the loop.
    int64_t got = ReadRest(first_pass, false);
    if (got < 0) found.read_failed = true;
    if (got <= 0) break;
  }
  // A digest over part of the stream says nothing about the whole, so the lists are not asked
  // after a failed read.
  if (found.read_failed || !digests.Wanted()) return found;

  StreamDigests d = digests.Finish();
  // The first list in loading order that holds the digest is the one reported.
  for (const auto& list : hunt.known_bad) {
    if (list.Contains(d)) {
      found.known_bad = &list;
      break;
    }
  }
  for (const auto& list : hunt.known_good) found.known_good = found.known_good || list.Contains(d);
  return found;
}

}  // namespace

StreamFindings HuntStream(const Hunt& hunt, StreamSource& source, const std::string& base, const std::string& name,
                          int64_t size_hint) {
  StreamFindings found = HuntOnce(hunt, source, base, name, size_hint);
  HuntTally& tally = *hunt.tally;
  // Relaxed order is enough because the counters are only added up and guard no other data.
  auto count = [](std::atomic<int64_t>& n) { n.fetch_add(1, std::memory_order_relaxed); };
  if (found.opened) count(tally.read);
  if (found.Matched() || found.known_bad) count(tally.matched);
  if (found.cut) count(tally.cut);
  if (found.timed_out) count(tally.timed_out);
  // The counters overlap: a stream that breaks off midway counts as read and as failed. A timeout
  // by itself has its own counter.
  if (!found.opened || found.read_failed || !found.yara_error.empty()) count(tally.failed);
  return found;
}

// Stops at the first file that fails, which can leave `hunt` partly filled; the other overload
// then drops it and returns null. Without rule paths `hunt.rules` is left alone, and HuntOnce
// skips the scan when it is empty.
bool LoadHunt(const std::vector<std::string>& rule_paths, const std::vector<std::string>& known_bad,
              const std::vector<std::string>& known_good, Hunt& hunt, std::string* error) {
  if (!rule_paths.empty()) {
    hunt.rules = YaraRules::Compile(rule_paths, error);
    if (!hunt.rules) return false;
  }
  // Each pair ties a list of paths to its destination, so both kinds load through the same loop.
  for (const auto& [paths, lists] : {std::pair{&known_bad, &hunt.known_bad}, std::pair{&known_good, &hunt.known_good}}) {
    for (const auto& path : *paths) {
      std::optional<HashList> list = HashList::Load(path, error);
      if (!list) return false;
      lists->push_back(std::move(*list));
    }
  }
  return true;
}

std::shared_ptr<Hunt> LoadHunt(const ScanOptions& options, const std::vector<std::string>& rule_paths,
                               const std::vector<std::string>& known_bad, const std::vector<std::string>& known_good,
                               std::string* error) {
  auto hunt = std::make_shared<Hunt>();
  hunt->yara_max_bytes = static_cast<uint64_t>(options.YaraMaxBytes);
  hunt->yara_timeout_seconds = options.YaraTimeoutSeconds;
  if (!LoadHunt(rule_paths, known_bad, known_good, *hunt, error)) return nullptr;
  return hunt;
}

}  // namespace tessivar
