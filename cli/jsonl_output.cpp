#include "cli/jsonl_output.h"

#include <chrono>

namespace tessivar::cli {

namespace {

// Names from a disk need not be valid UTF-8: replace what isn't rather than fail.
void AppendLine(std::string& text, const nlohmann::ordered_json& line) {
  text += line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text += '\n';
}

}  // namespace

void JsonlWriter::WriteRows(const std::vector<ResultRow>& rows) {
  if (rows.empty()) return;
  std::string text;  // made outside the lock, so the threads only queue for the write
  for (const auto& row : rows) AppendLine(text, EcsRow(row, context_));
  std::lock_guard lock(mutex_);
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  out_.flush();
}

void JsonlWriter::WriteSummary(const ScanFigures& figures) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string text;
  AppendLine(text, EcsSummary(figures, std::chrono::duration_cast<std::chrono::milliseconds>(now).count(), context_));
  std::lock_guard lock(mutex_);
  out_ << text;
  out_.flush();
}

}  // namespace tessivar::cli
