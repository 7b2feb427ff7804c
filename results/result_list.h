#pragma once
// The thread-safe row store. Scanning threads append rows and analysis applies its verdict to a row
// by id; views (the window's virtual list, the CLI, the report) read copies and follow the change
// counter. Sorting and erasing may happen while a scan writes: ids stay with their rows.
// Nobody holds the lock for longer than one row's copy, a sort or a snapshot.

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "results/result_row.h"

namespace tessivar {

class ResultList {
 public:
  // Appends a row, gives it a new id and counts it in `total` under the list lock.
  RowId Append(ResultRow row, std::atomic<int32_t>& total);
  // Replaces the row's verdict in one step, so a reader sees it whole or not at all. False when
  // the row is gone.
  bool ApplyVerdict(RowId id, RowVerdict verdict);
  // The same, with the rules that matched the stream, in the same step.
  bool ApplyVerdict(RowId id, RowVerdict verdict, std::vector<std::string> yara_matches);
  bool SetZone(RowId id, std::shared_ptr<const ZoneOrigin> zone);

  std::optional<ResultRow> Find(RowId id) const;
  std::optional<size_t> IndexOf(RowId id) const;
  // The row shown at `index` (with its id); empty past the end.
  std::optional<ResultRow> At(size_t index) const;
  std::vector<ResultRow> Snapshot() const;
  size_t Size() const;

  void Clear();
  bool Erase(RowId id);
  // Reorders the rows with `less`; stable so that equal keys keep their order.
  void Sort(const std::function<bool(const ResultRow&, const ResultRow&)>& less);
  // Reorders the rows as `arrange` says: handed the rows, it returns their new order as the
  // positions they come from (a permutation; anything else changes nothing). Sorts that make one
  // key per row use it, rather than a comparison that makes two per step.
  void Reorder(const std::function<std::vector<size_t>(const std::vector<ResultRow>&)>& arrange);

  // Grows with every change; a view redraws when it differs from what it last saw.
  uint64_t ChangeCount() const { return changes_.load(std::memory_order_acquire); }

 private:
  void Touch() { changes_.fetch_add(1, std::memory_order_acq_rel); }
  void Reindex();

  mutable std::shared_mutex mutex_;
  std::vector<ResultRow> rows_;
  std::unordered_map<RowId, size_t> positions_;
  RowId next_id_ = 1;  // never reused, so an id from an earlier scan names no row
  std::atomic<uint64_t> changes_{0};
};

}  // namespace tessivar
