#pragma once
// Hunting with the user's own knowledge: YARA rules and hash lists over each listed stream's
// whole content. A stream is read once for both, through its source, on the thread that rates it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/content_type.h"
#include "analysis/hash_lists.h"
#include "analysis/yara_rules.h"
#include "platform/stream_source.h"
#include "settings/scan_options.h"

namespace tessivar {

// How a hunt went over the streams it read, counted as they are read (from many threads).
struct HuntTally {
  std::atomic<int64_t> read{0};       // streams the rules and lists read
  std::atomic<int64_t> matched{0};    // ... that a rule or a known-bad list matched
  std::atomic<int64_t> cut{0};        // ... longer than YaraMaxBytes: the rules saw only that much
  std::atomic<int64_t> timed_out{0};  // ... on which the rules ran out of time
  std::atomic<int64_t> failed{0};     // ... that could not be opened or read whole, or libyara failed on
};

// What a scan hunts with; built once before the scan and shared by its threads, read-only but
// for its tally.
struct Hunt {
  std::shared_ptr<const YaraRules> rules;  // null: no rules were given
  std::vector<HashList> known_bad;
  std::vector<HashList> known_good;
  uint64_t yara_max_bytes = kDefaultYaraMaxBytes;  // rules see at most this much of a stream
  int yara_timeout_seconds = kDefaultYaraTimeoutSeconds;
  std::shared_ptr<HuntTally> tally = std::make_shared<HuntTally>();

  bool Active() const { return rules || !known_bad.empty() || !known_good.empty(); }
};

// What the rules and lists say about one stream.
struct StreamFindings {
  bool opened = false;             // false: the stream could not be opened; nothing else is set
  StreamHead head;                 // its first bytes, for typing
  std::vector<YaraMatch> matches;  // the rules that matched, each once
  bool cut = false;                // longer than the limit: the rules saw only that much
  uint64_t rules_saw = 0;          // bytes the rules were given
  bool timed_out = false;          // the rules ran out of time on it
  bool read_failed = false;        // a read failed before its end: neither rules nor lists saw it whole
  std::string yara_error;          // any other failure of the rules on it
  const HashList* known_bad = nullptr;  // the first known-bad list that holds one of its digests
  bool known_good = false;              // a known-good list holds one of its digests

  bool Matched() const { return !matches.empty(); }
  // The rules or lists could not see it whole, so what they found is no all-clear.
  bool Unfinished() const { return !opened || cut || timed_out || read_failed || !yara_error.empty(); }
  // What the row adds to its message about how the rules went: the cut, the timeout, a failure.
  std::string Note(const Hunt& hunt) const;
};

// Reads `name` of `base` through `source` once, feeding the rules and the digests the lists ask
// for. `size_hint` is the listed size (-1: unknown).
StreamFindings HuntStream(const Hunt& hunt, StreamSource& source, const std::string& base, const std::string& name,
                          int64_t size_hint);

// Loads what the paths name into `hunt`: rules (compiled together), known-bad and known-good
// lists. False with `error` set ("FILE:LINE: message") when anything fails.
bool LoadHunt(const std::vector<std::string>& rule_paths, const std::vector<std::string>& known_bad,
              const std::vector<std::string>& known_good, Hunt& hunt, std::string* error);

// The same, into a new hunt whose limits (YaraMaxBytes, YaraTimeoutSeconds) come from `options`:
// what a scan or a command hunts with. Null with `error` set when anything fails.
std::shared_ptr<Hunt> LoadHunt(const ScanOptions& options, const std::vector<std::string>& rule_paths,
                               const std::vector<std::string>& known_bad, const std::vector<std::string>& known_good,
                               std::string* error);

}  // namespace tessivar
