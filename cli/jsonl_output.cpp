#include "cli/jsonl_output.h"

#include <chrono>

namespace tessivar::cli {

void JsonlWriter::WriteRows(const std::vector<ResultRow>& rows) {
  if (rows.empty()) return;
  std::string text;  // made outside the lock, so the threads only queue for the write
  for (const auto& row : rows) text += EcsRow(row, context_) + '\n';
  std::lock_guard lock(mutex_);
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  out_.flush();
}

void JsonlWriter::WriteSummary(const ScanFigures& figures) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string text =
      EcsSummary(figures, std::chrono::duration_cast<std::chrono::milliseconds>(now).count(), context_) + '\n';
  std::lock_guard lock(mutex_);
  out_ << text;
  out_.flush();
}

}  // namespace tessivar::cli
