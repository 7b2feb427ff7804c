#pragma once
// JSON Lines for collectors: one object a line, each row written and flushed as soon as it is
// final, so a collector sees rows while a long scan runs; one last line sums the scan up.

#include <mutex>
#include <ostream>
#include <vector>

#include "cli/ecs_fields.h"

namespace tessivar::cli {

class JsonlWriter {
 public:
  JsonlWriter(std::ostream& out, FeedContext context) : out_(out), context_(std::move(context)) {}
  // Safe to call from several threads at once: each call's lines stay together.
  void WriteRows(const std::vector<ResultRow>& rows);
  void WriteSummary(const ScanFigures& figures);

 private:
  std::ostream& out_;
  const FeedContext context_;
  std::mutex mutex_;
};

}  // namespace tessivar::cli
