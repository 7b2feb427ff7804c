#include "results/result_list.h"

#include <algorithm>
#include <mutex>

namespace tessivar {

RowId ResultList::Append(ResultRow row, std::atomic<int32_t>& total) {
  std::unique_lock lock(mutex_);
  total.fetch_add(1, std::memory_order_relaxed);
  row.id = next_id_++;
  positions_.emplace(row.id, rows_.size());
  rows_.push_back(std::move(row));
  Touch();
  return rows_.back().id;
}

bool ResultList::ApplyVerdict(RowId id, RowVerdict verdict) {
  std::unique_lock lock(mutex_);
  auto it = positions_.find(id);
  if (it == positions_.end()) return false;
  rows_[it->second].verdict = std::move(verdict);
  Touch();
  return true;
}

bool ResultList::ApplyVerdict(RowId id, RowVerdict verdict, std::vector<std::string> yara_matches) {
  std::unique_lock lock(mutex_);
  auto it = positions_.find(id);
  if (it == positions_.end()) return false;
  rows_[it->second].verdict = std::move(verdict);
  rows_[it->second].yara_matches = std::move(yara_matches);
  Touch();
  return true;
}

bool ResultList::SetZone(RowId id, std::shared_ptr<const ZoneOrigin> zone) {
  std::unique_lock lock(mutex_);
  auto it = positions_.find(id);
  if (it == positions_.end()) return false;
  rows_[it->second].zone = std::move(zone);
  Touch();
  return true;
}

std::optional<ResultRow> ResultList::Find(RowId id) const {
  std::shared_lock lock(mutex_);
  auto it = positions_.find(id);
  if (it == positions_.end()) return std::nullopt;
  return rows_[it->second];
}

std::optional<size_t> ResultList::IndexOf(RowId id) const {
  std::shared_lock lock(mutex_);
  auto it = positions_.find(id);
  if (it == positions_.end()) return std::nullopt;
  return it->second;
}

std::optional<ResultRow> ResultList::At(size_t index) const {
  std::shared_lock lock(mutex_);
  if (index >= rows_.size()) return std::nullopt;
  return rows_[index];
}

std::vector<ResultRow> ResultList::Snapshot() const {
  std::shared_lock lock(mutex_);
  return rows_;
}

size_t ResultList::Size() const {
  std::shared_lock lock(mutex_);
  return rows_.size();
}

void ResultList::Clear() {
  std::unique_lock lock(mutex_);
  rows_.clear();
  positions_.clear();
  Touch();
}

bool ResultList::Erase(RowId id) {
  std::unique_lock lock(mutex_);
  auto it = positions_.find(id);
  if (it == positions_.end()) return false;
  size_t at = it->second;
  positions_.erase(it);
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(at));
  for (size_t i = at; i < rows_.size(); ++i) positions_[rows_[i].id] = i;
  Touch();
  return true;
}

void ResultList::Sort(const std::function<bool(const ResultRow&, const ResultRow&)>& less) {
  std::unique_lock lock(mutex_);
  std::stable_sort(rows_.begin(), rows_.end(), less);
  Reindex();
  Touch();
}

void ResultList::Reorder(const std::function<std::vector<size_t>(const std::vector<ResultRow>&)>& arrange) {
  std::unique_lock lock(mutex_);
  std::vector<size_t> order = arrange(rows_);
  if (order.size() != rows_.size()) return;
  std::vector<bool> taken(rows_.size());
  for (size_t from : order) {
    if (from >= rows_.size() || taken[from]) return;
    taken[from] = true;
  }
  // In place, cycle by cycle, each row moved once: a second vector of 100,000 rows cost its pages
  // and as many destructors, most of a header click's time.
  std::vector<bool> placed(rows_.size());
  for (size_t start = 0; start < rows_.size(); ++start) {
    if (placed[start]) continue;
    placed[start] = true;
    if (order[start] == start) continue;
    ResultRow held = std::move(rows_[start]);
    size_t at = start;
    for (size_t from = order[at]; from != start; at = from, from = order[at]) {
      rows_[at] = std::move(rows_[from]);
      placed[from] = true;
    }
    rows_[at] = std::move(held);
  }
  // The same rows: only their places change, so no entry of the index is made anew.
  for (size_t i = 0; i < rows_.size(); ++i) positions_[rows_[i].id] = i;
  Touch();
}

void ResultList::Reindex() {
  positions_.clear();
  for (size_t i = 0; i < rows_.size(); ++i) positions_.emplace(rows_[i].id, i);
}

}  // namespace tessivar
