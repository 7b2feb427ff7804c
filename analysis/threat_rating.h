#pragma once
// Threat rating of the streams of one base file: a fixed chain of rules over each stream's content
// type, its own extension, the number of rows of its base file and whether the base file is an
// executable image. The first rule that applies decides.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/content_type.h"
#include "analysis/stream_hunt.h"
#include "platform/stream_source.h"
#include "results/result_row.h"

namespace tessivar {

class ScanEngine;

// The extension of a stream's own name: the text after its last ".", ASCII letters lowered, at
// most 99 characters; empty when the name has no "." or ends with one.
std::string StreamExtension(std::string_view stream_name);

struct ThreatVerdict {
  ThreatLevel level;
  std::string_view message;  // empty: the threat cell keeps its empty text
};

// Rules a-i for a stream that was typed. `base_is_binary` is asked only when the rule that needs
// the base file's content is reached.
ThreatVerdict RateTypedStream(const ContentType& type, std::string_view stream_extension, size_t rows_of_base,
                              int64_t size, const std::function<bool()>& base_is_binary);

// The names of the rules that matched, each once, in the order they matched.
std::vector<std::string> YaraRuleNames(const StreamFindings& found);
// Whether the rules that judge a stream by its content type alone (an executable, an archive, a
// type its own extension contradicts) rate it above Normal. What the rules can't tell (an unknown
// format) is not held against it here.
bool TypeRatedAboveNormal(const ContentType& type, std::string_view stream_extension);

// Rates the rows one base file's enumeration listed (all of them, in enumeration order) and
// applies each row's verdict (content type, threat message, level, extension list, icon and
// colours) by its id, whole; raises the engine's dangerous, suspicious and need-analysis counters.
// When the engine hunts, each stream is first read whole for its rules and lists: a match or a
// known-bad digest rates it (a known stream too), a known-good digest makes it a known stream,
// and the known streams nothing matched are dropped when IgnoreKnownStreams is on.
// Fits ScanEngine::Analyzer.
void PerformStreamAnalysis(ScanEngine& engine, StreamSource& source, const std::vector<RowId>& rows);

}  // namespace tessivar
