#pragma once
// YARA rules a hunter brings, compiled once with libyara before a scan, and the matching of one
// stream's whole content. A stream up to one block (64 MiB) is handed to libyara whole, as the
// yara program hands it a file, so every rule and module sees what it would see there; a longer
// one goes in overlapping blocks, so no stream is held whole in memory.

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

// How a long content is cut for libyara. Only tests choose other sizes.
struct YaraBlocks {
  size_t block_bytes = size_t{64} << 20;
  // A string lying across an edge up to this long is still found; not a hex string whose jump
  // (over 200 bytes) makes libyara chain its pieces: it counts the first piece in the block before.
  size_t overlap = size_t{1} << 20;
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

  // Matches what `reader` delivers from its start, at most `limit` bytes. A condition or module that
  // walks the content again (uint32(@a), hash, math) is served a one-block content from memory and
  // a longer one through `reopen`, which opens the content again at its start.
  // `size_hint` (-1: unknown) is the stream's size as listed, for `filesize` when the limit cut it.
  // `timeout_seconds` 0 sets no limit. Safe to call from many threads at once.
  YaraScan Match(StreamReader& reader, const std::function<std::unique_ptr<StreamReader>()>& reopen,
                 uint64_t limit, int timeout_seconds, int64_t size_hint = -1, YaraBlocks blocks = {}) const;

 private:
  explicit YaraRules(YR_RULES* rules) : rules_(rules) {}
  YR_RULES* rules_;
};

}  // namespace tessivar
