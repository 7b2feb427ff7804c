#include "evidence/read_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tessivar::evidence {

namespace {

// Past this many blocks a plan is cut: the rest is read as it is asked for. Bounds what a
// hostile run list can make the plan cost.
constexpr size_t kMaxPlanBlocks = 1 << 16;
// Blocks kept decoded behind the reader, beyond the budget of those ahead of it.
constexpr size_t kBlocksKeptBehind = 2;
// Units held at most for a hint of what is read soon.
constexpr size_t kMaxSoonUnits = 64;

class ReadAheadEvidence final : public EvidenceRange {
 public:
  ReadAheadEvidence(std::shared_ptr<EvidenceRange> direct, EvidenceOpener opener, ReadAheadLimits limits)
      : direct_(std::move(direct)), opener_(std::move(opener)), limits_(limits) {
    limits_.block_bytes = std::max<size_t>(limits_.block_bytes, 4096);
    limits_.blocks_ahead = std::max<size_t>(limits_.blocks_ahead, 1);
    limits_.workers = std::max(limits_.workers, 1u);
    limits_.unit_bytes = std::max<size_t>(limits_.unit_bytes, 512);
  }
  ~ReadAheadEvidence() override {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    work_.notify_all();
    for (auto& t : workers_) t.join();
  }

  uint64_t Size() const override { return direct_->Size(); }
  const std::string& Path() const override { return direct_->Path(); }
  EvidenceFormat Format() const override { return direct_->Format(); }
  std::string Damage() const override { return direct_->Damage(); }
  uint32_t SectorSize() const override { return direct_->SectorSize(); }
  // What failed is what the reader's own handle failed on: the workers' failures are read again
  // through it before anyone is told.
  std::vector<UnreadRange> UnreadRanges() const override { return direct_->UnreadRanges(); }
  StoredFacts Stored() const override { return direct_->Stored(); }
  bool WriteAt(const void* buffer, size_t count, uint64_t offset, std::string* error) override {
    return direct_->WriteAt(buffer, count, offset, error);
  }

  void WillRead(const std::vector<ByteSpan>& spans) override;
  void WillReadSoon(const std::vector<ByteSpan>& spans) override;
  bool ReadAt(void* buffer, size_t count, uint64_t offset, std::string* error) override;

 private:
  // kIdle: not decoded, or let go; kFailed: to be read directly (a worker failed, or the reader came first)
  enum class State : uint8_t { kIdle, kReading, kReady, kFailed };
  struct Block {
    uint64_t offset = 0;
    size_t length = 0;
    State state = State::kIdle;
    std::vector<unsigned char> bytes;
  };

  void Work(size_t slot);
  // Decodes one block of the soon set or of the plan with `own`, the lock held on entry and exit.
  void DecodeSoonLocked(std::unique_lock<std::mutex>& guard, const std::shared_ptr<EvidenceRange>& own);
  void DecodePlannedLocked(std::unique_lock<std::mutex>& guard, const std::shared_ptr<EvidenceRange>& own);
  bool SoonWorkLocked() const { return soon_next_ < soon_.size(); }
  // Copies [from, to), inside one unit, from the soon set when it holds that unit decoded (waiting
  // while a worker decodes it); false when it doesn't, and a unit no worker has reached yet is
  // left to the reader.
  bool CopySoonLocked(std::unique_lock<std::mutex>& guard, unsigned char* out, uint64_t from, uint64_t to);
  bool HasWorkLocked() const {
    return SoonWorkLocked() || (next_ < plan_.size() && next_ < reader_ + limits_.blocks_ahead);
  }
  // Nothing is left to decode once the reader has reached the plan's last block (a hint of what
  // comes soon may still come until then).
  bool DoneLocked() const { return next_ >= plan_.size() && reader_ + 1 >= plan_.size() && !SoonWorkLocked(); }
  bool InWindowLocked(size_t index) const { return index >= reader_ && index < reader_ + limits_.blocks_ahead; }
  // The reader has reached block `index`: the window of blocks decoded ahead starts there, and
  // the blocks before it are let go (read again, they are read directly).
  void ReachLocked(size_t index);
  void DropLocked(Block& b) {
    if (b.state != State::kReady) return;
    b.state = State::kIdle;
    SpareLocked(std::move(b.bytes));
  }
  // Blocks' buffers are used again: a fresh one each time costs the kernel its pages anew.
  void SpareLocked(std::vector<unsigned char>&& bytes) {
    if (bytes.capacity() > 0 && spare_.size() < limits_.blocks_ahead + kBlocksKeptBehind + handles_.size())
      spare_.push_back(std::move(bytes));
    bytes = {};
  }
  std::vector<unsigned char> BufferLocked(size_t length) {
    std::vector<unsigned char> bytes;
    if (!spare_.empty()) {
      bytes = std::move(spare_.back());
      spare_.pop_back();
    }
    bytes.resize(length);
    return bytes;
  }

  std::shared_ptr<EvidenceRange> direct_;
  EvidenceOpener opener_;
  ReadAheadLimits limits_;

  std::mutex lock_;
  std::condition_variable work_;  // a block may be taken, or stopping
  std::condition_variable done_;  // a block has been read
  std::vector<Block> plan_;
  std::unordered_map<uint64_t, size_t> where_;  // block number -> its place in plan_
  uint64_t generation_ = 0;                     // of the plan; a worker's block of an older one is let go
  size_t next_ = 0;                             // the next block a worker takes
  size_t reader_ = 0;                           // the furthest block the reader has asked for
  bool stopping_ = false;
  // Units the reader will want soon, apart from the plan (the first bytes of the streams it is
  // about to list): the workers decode them before the plan's next block; kept until the next hint.
  std::vector<Block> soon_;
  std::unordered_map<uint64_t, size_t> soon_where_;  // unit number -> its place in soon_
  uint64_t soon_generation_ = 0;
  size_t soon_next_ = 0;
  std::vector<std::shared_ptr<EvidenceRange>> handles_;  // one a worker; null while it has none
  std::vector<std::vector<unsigned char>> spare_;
  std::vector<std::thread> workers_;
};

void ReadAheadEvidence::WillRead(const std::vector<ByteSpan>& spans) {
  std::vector<Block> plan;
  std::unordered_map<uint64_t, size_t> where;
  uint64_t size = direct_->Size(), block = limits_.block_bytes;
  for (const ByteSpan& s : spans) {
    if (s.offset >= size || s.length == 0) continue;
    uint64_t end = s.offset + std::min(s.length, size - s.offset);
    for (uint64_t n = s.offset / block; n * block < end && plan.size() < kMaxPlanBlocks; ++n) {
      if (!where.emplace(n, plan.size()).second) continue;  // already planned
      Block b;
      b.offset = n * block;
      b.length = size_t(std::min(block, size - b.offset));
      plan.push_back(std::move(b));
    }
  }
  // The handles are opened here, on the reader's thread: opening one sets the C library's time
  // zone, which the workers must not do at the same time as anyone else.
  std::vector<size_t> missing;
  {
    std::lock_guard guard(lock_);
    if (handles_.empty()) handles_.resize(limits_.workers);
    for (size_t i = 0; i < handles_.size(); ++i)
      if (!handles_[i] && !plan.empty()) missing.push_back(i);
  }
  std::vector<std::shared_ptr<EvidenceRange>> opened;
  for (size_t i = 0; i < missing.size(); ++i) {
    // Opened again by its name: one that no longer matches what the reader's handle opened is left out.
    std::shared_ptr<EvidenceRange> handle = opener_(nullptr);
    if (handle && (handle->Size() != direct_->Size() || handle->Format() != direct_->Format())) handle.reset();
    opened.push_back(std::move(handle));
  }
  {
    std::lock_guard guard(lock_);
    for (size_t i = 0; i < missing.size(); ++i)
      if (!handles_[missing[i]]) handles_[missing[i]] = std::move(opened[i]);
    plan_ = std::move(plan);
    where_ = std::move(where);
    ++generation_;
    next_ = reader_ = 0;
    if (workers_.empty() && !plan_.empty()) {
      try {
        for (size_t i = 0; i < handles_.size(); ++i) workers_.emplace_back(&ReadAheadEvidence::Work, this, i);
      } catch (const std::system_error&) {
        // No room for another thread (a tight address space): the ones started do the work.
      }
    }
  }
  work_.notify_all();
  done_.notify_all();
}

void ReadAheadEvidence::WillReadSoon(const std::vector<ByteSpan>& spans) {
  uint64_t size = direct_->Size(), unit = limits_.unit_bytes;
  std::lock_guard guard(lock_);
  std::vector<Block> soon;
  std::unordered_map<uint64_t, size_t> where;
  for (const ByteSpan& s : spans) {
    if (s.offset >= size || s.length == 0) continue;
    uint64_t end = s.offset + std::min(s.length, size - s.offset);
    for (uint64_t n = s.offset / unit; n * unit < end && soon.size() < kMaxSoonUnits; ++n) {
      if (!where.emplace(n, soon.size()).second) continue;
      Block b;
      // A unit already decoded for the last hint is kept.
      if (auto old = soon_where_.find(n); old != soon_where_.end() && soon_[old->second].state == State::kReady) {
        b = std::move(soon_[old->second]);
      } else {
        b.offset = n * unit;
        b.length = size_t(std::min(unit, size - b.offset));
      }
      soon.push_back(std::move(b));
    }
  }
  soon_ = std::move(soon);
  soon_where_ = std::move(where);
  ++soon_generation_;
  soon_next_ = 0;
  work_.notify_all();
  done_.notify_all();
}

bool ReadAheadEvidence::CopySoonLocked(std::unique_lock<std::mutex>& guard, unsigned char* out, uint64_t from,
                                       uint64_t to) {
  auto found = soon_where_.find(from / limits_.unit_bytes);
  if (found == soon_where_.end()) return false;
  size_t index = found->second;
  if (soon_[index].state == State::kIdle) {
    soon_[index].state = State::kFailed;  // not reached yet: the reader reads it, and no worker does
    return false;
  }
  uint64_t generation = soon_generation_;
  done_.wait(guard, [&] { return generation != soon_generation_ || soon_[index].state != State::kReading; });
  if (generation != soon_generation_ || soon_[index].state != State::kReady) return false;
  const Block& b = soon_[index];
  std::memcpy(out, b.bytes.data() + (from - b.offset), size_t(to - from));
  return true;
}

void ReadAheadEvidence::ReachLocked(size_t index) {
  if (index <= reader_) return;
  // The blocks just read are kept a while: what was read in them is often read again at once (a
  // file system reading a record it has just been handed among a thousand others).
  size_t keep_from = index - std::min(index, kBlocksKeptBehind);
  for (size_t i = reader_ - std::min(reader_, kBlocksKeptBehind); i < std::min(keep_from, plan_.size()); ++i)
    DropLocked(plan_[i]);
  reader_ = index;
  next_ = std::max(next_, index);
  work_.notify_all();
}

void ReadAheadEvidence::Work(size_t slot) {
  bool warm = false;
  std::unique_lock guard(lock_);
  for (;;) {
    if (handles_[slot] && DoneLocked()) {
      // Nothing left to decode: the handle goes now, on this core, rather than when the range does.
      std::shared_ptr<EvidenceRange> idle = std::move(handles_[slot]);
      guard.unlock();
      idle.reset();
      guard.lock();
      warm = false;
      continue;
    }
    work_.wait(guard, [&] { return stopping_ || (handles_[slot] && (HasWorkLocked() || DoneLocked())); });
    if (stopping_) return;
    if (!HasWorkLocked()) continue;
    std::shared_ptr<EvidenceRange> own = handles_[slot];
    if (!warm) {
      // Before taking a block, so that the reader never waits on it: a first read near the work
      // makes the library load its tables for that part of the container.
      uint64_t near = SoonWorkLocked() ? soon_[soon_next_].offset : plan_[next_].offset;
      guard.unlock();
      unsigned char byte;
      warm = own->ReadAt(&byte, 1, near, nullptr);
      guard.lock();
      if (!warm && handles_[slot] == own) handles_[slot].reset();  // the others and the reader do the work
      continue;
    }
    if (SoonWorkLocked()) DecodeSoonLocked(guard, own);
    else DecodePlannedLocked(guard, own);
  }
}

void ReadAheadEvidence::DecodeSoonLocked(std::unique_lock<std::mutex>& guard, const std::shared_ptr<EvidenceRange>& own) {
  size_t index = soon_next_++;
  if (soon_[index].state != State::kIdle) return;
  soon_[index].state = State::kReading;
  uint64_t generation = soon_generation_, offset = soon_[index].offset;
  size_t length = soon_[index].length;
  guard.unlock();
  std::vector<unsigned char> bytes;
  bool read = false;
  try {
    bytes.resize(length);
    read = own->ReadAt(bytes.data(), bytes.size(), offset, nullptr);
  } catch (const std::bad_alloc&) {
    // Out of memory: the reader reads this unit itself, and meets the shortage there.
  }
  guard.lock();
  if (generation == soon_generation_) {
    soon_[index].state = read ? State::kReady : State::kFailed;  // a failure is the reader's own read to tell
    if (read) soon_[index].bytes = std::move(bytes);
  }
  done_.notify_all();
}

void ReadAheadEvidence::DecodePlannedLocked(std::unique_lock<std::mutex>& guard,
                                            const std::shared_ptr<EvidenceRange>& own) {
  size_t index = next_++;
  Block& b = plan_[index];
  if (b.state != State::kIdle) return;
  b.state = State::kReading;
  uint64_t generation = generation_, offset = b.offset;
  size_t length = b.length;
  guard.unlock();
  std::vector<unsigned char> bytes;
  bool read = false;
  try {
    {
      std::lock_guard again(lock_);
      bytes = BufferLocked(length);
    }
    read = own->ReadAt(bytes.data(), bytes.size(), offset, nullptr);
  } catch (const std::bad_alloc&) {
    // Out of memory: the reader reads this block itself, and meets the shortage there.
  }
  guard.lock();
  if (generation == generation_) {
    Block& mine = plan_[index];
    if (!read) {
      mine.state = State::kFailed;  // the reader's own read tells why
    } else if (InWindowLocked(index)) {
      mine.state = State::kReady;
      mine.bytes = std::move(bytes);
    } else {
      mine.state = State::kIdle;  // the reader has moved on
    }
  }
  SpareLocked(std::move(bytes));
  done_.notify_all();
}

bool ReadAheadEvidence::ReadAt(void* buffer, size_t count, uint64_t offset, std::string* error) {
  uint64_t size = direct_->Size();
  if (count == 0 || offset > size || count > size - offset) return direct_->ReadAt(buffer, count, offset, error);
  auto* out = static_cast<unsigned char*>(buffer);
  // What no decoded block holds, read through the container's own handle once the lock is let go.
  std::vector<ByteSpan> gaps;
  auto gap = [&gaps](uint64_t from, uint64_t to) {
    if (!gaps.empty() && gaps.back().offset + gaps.back().length == from) gaps.back().length += to - from;
    else gaps.push_back({from, to - from});
  };
  {
    std::unique_lock guard(lock_);
    uint64_t generation = generation_, block = limits_.block_bytes;
    for (uint64_t at = offset, end = offset + count; at < end;) {
      uint64_t n = at / block, piece_end = std::min(end, (n + 1) * block);
      auto found = plan_.empty() ? where_.end() : where_.find(n);
      if (found == where_.end()) {
        uint64_t unit_end = std::min(end, (at / limits_.unit_bytes + 1) * limits_.unit_bytes);
        if (!CopySoonLocked(guard, out + (at - offset), at, unit_end)) gap(at, unit_end);
        at = unit_end;
        continue;
      }
      size_t index = found->second;
      if (index < reader_) {  // behind the reader: read directly, unless it is still kept
        if (plan_[index].state == State::kReady) {
          Block& b = plan_[index];
          std::memcpy(out + (at - offset), b.bytes.data() + (at - b.offset), size_t(piece_end - at));
        } else {
          gap(at, piece_end);
        }
        at = piece_end;
        continue;
      }
      ReachLocked(index);
      done_.wait(guard, [&] { return generation != generation_ || plan_[index].state != State::kReading; });
      if (generation != generation_) {
        gap(at, end);  // a new plan: the rest is read directly
        break;
      }
      Block& b = plan_[index];
      if (b.state == State::kReady) {
        std::memcpy(out + (at - offset), b.bytes.data() + (at - b.offset), size_t(piece_end - at));
        at = piece_end;
        continue;
      }
      // Not decoded yet, or it could not be: read directly rather than wait for a worker.
      gap(at, piece_end);
      at = piece_end;
    }
  }
  for (const ByteSpan& g : gaps) {
    if (!direct_->ReadAt(out + (g.offset - offset), size_t(g.length), g.offset, error)) return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<EvidenceRange> WithReadAhead(std::shared_ptr<EvidenceRange> direct, EvidenceOpener opener,
                                             ReadAheadLimits limits) {
  if (!direct) return direct;
  return std::make_shared<ReadAheadEvidence>(std::move(direct), std::move(opener), limits);
}

}  // namespace tessivar::evidence
