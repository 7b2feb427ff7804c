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
#include "platform/stream_source.h"

namespace tessivar {

class ScanEngine;

enum class ThreatLevel { kDangerous, kSuspicious, kNeedAnalysis, kNormal };

// "A-Dangerous" ... "Z-Normal": the letter sorts the levels as plain text.
const char* ThreatLevelText(ThreatLevel level);
// Row background as a 32-bit colour, red in the low byte (0x00BBGGRR).
uint32_t ThreatLevelColor(ThreatLevel level);
// Every rated row is drawn in black.
inline constexpr uint32_t kRatedTextColor = 0;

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

// Rates the rows one base file's enumeration listed (all of them, in enumeration order) and
// writes content type, threat message, level, extension list, icon and colours into each row;
// raises the engine's dangerous, suspicious and need-analysis counters. Fits ScanEngine::Analyzer.
void PerformStreamAnalysis(ScanEngine& engine, StreamSource& source, const std::vector<int>& rows);

}  // namespace tessivar
