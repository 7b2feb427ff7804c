#pragma once
// YARA rules a hunter brings, compiled once with libyara before a scan, and the matching of one
// stream's whole content. The content is handed to libyara in blocks as it is read, so no stream
// is held whole in memory and a match far into a long stream still counts.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/stream_source.h"
#include "results/threat_level.h"

struct YR_RULES;

namespace tessivar {

// A rule that matched, with the level its metadata asks for: tessivar_level = "suspicious" or
// "need analysis"; any other rule rates its match Dangerous.
struct YaraMatch {
  std::string rule;
  ThreatLevel level = ThreatLevel::kDangerous;
  bool operator==(const YaraMatch&) const = default;
};

struct YaraScan {
  std::vector<YaraMatch> matches;  // in the order of the rules, each once
  uint64_t bytes = 0;              // how many bytes the rules saw
  bool reached_limit = false;      // they stopped at the limit; more may follow
  bool timed_out = false;          // the scan ran out of time; nothing it found counts
  bool read_failed = false;        // a read of the content failed before its end
  std::string error;               // any other failure of libyara
};

class YaraRules {
 public:
  // Compiles every path: a rules file, or a folder whose own .yar and .yara files are all taken
  // (in name order). Includes are found relative to the including file. Null, with `error` set
  // as "FILE:LINE: message" (or "PATH: why" for a path that can't be read), when any fails.
  static std::shared_ptr<const YaraRules> Compile(const std::vector<std::string>& paths, std::string* error);
  ~YaraRules();
  YaraRules(const YaraRules&) = delete;
  YaraRules& operator=(const YaraRules&) = delete;

  // Matches what `reader` delivers from its start, at most `limit` bytes. A rule that reads at an
  // offset behind the block at hand (uint32(0x3c), a module) is served the first block from memory
  // and anything later through `reopen`, which opens the content again at its start.
  // `size_hint` (-1: unknown) is the stream's size as listed, for `filesize` when the limit cut it.
  // `timeout_seconds` 0 sets no limit. Safe to call from many threads at once.
  YaraScan Match(StreamReader& reader, const std::function<std::unique_ptr<StreamReader>()>& reopen,
                 uint64_t limit, int timeout_seconds, int64_t size_hint = -1) const;

 private:
  explicit YaraRules(YR_RULES* rules) : rules_(rules) {}
  YR_RULES* rules_;
};

}  // namespace tessivar
