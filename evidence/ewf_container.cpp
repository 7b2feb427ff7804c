// E01 through libewf, in any number of segments. libewf finds the chunks; the compressed ones
// are inflated here by libdeflate, on the reader's thread and ahead of it on workers that share
// its handle, and whatever can't be inflated so is read through the library, which tells why.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <libdeflate.h>
#include <libewf.h>

#include "evidence/container_evidence.h"
#include "evidence/containers.h"
#include "evidence/library_text.h"
#include "evidence/read_ahead.h"
#include "platform/digest.h"
#include "platform/random_access_file.h"

namespace tessivar::evidence {

namespace {

std::string EwfText(libewf_error_t*& e) { return TakeText(e, libewf_error_sprint, libewf_error_free); }

}  // namespace

bool IsEwfVersion2(const std::string& path) {
  std::unique_ptr<RandomAccessFile> file = OpenRandomAccessFile(path, false);
  unsigned char head[8];
  return file && file->ReadAt(head, sizeof head, 0) == int64_t(sizeof head) &&
         (std::memcmp(head, "EVF2\r\n\x81\0", 8) == 0 || std::memcmp(head, "LEF2\r\n\x81\0", 8) == 0);
}

namespace {

// True when the EWF segment file at `path` ends in a "next" section, so that another segment
// must follow it. Its sections are a chain: each descriptor names the offset of the next one, and
// the last names itself. Bounded by the file's size and a count.
bool EwfSegmentWantsNext(const std::string& path) {
  std::unique_ptr<RandomAccessFile> file = OpenRandomAccessFile(path, false);
  if (!file) return false;
  uint64_t size = file->Size();
  uint64_t at = 13;  // after the file header
  bool wants_next = false;
  for (int i = 0; i < 100000 && at + 76 <= size; ++i) {
    unsigned char d[32];
    if (file->ReadAt(d, sizeof d, at) != int64_t(sizeof d)) break;
    uint64_t next = 0;
    for (int b = 7; b >= 0; --b) next = next << 8 | d[16 + b];
    if (next == at || next <= at) {
      wants_next = std::memcmp(d, "next", 5) == 0;
      break;
    }
    at = next;
  }
  return wants_next;
}

class EwfEvidence final : public ContainerEvidence {
 public:
  explicit EwfEvidence(std::string path) : ContainerEvidence(std::move(path), EvidenceFormat::kEwf) {}
  ~EwfEvidence() override {
    if (!handle_) return;
    libewf_handle_close(handle_, nullptr);
    libewf_handle_free(&handle_, nullptr);
  }

  bool Open(std::string* error) {
    libewf_error_t* e = nullptr;
    char** names = nullptr;
    int count = 0;
    if (libewf_glob(path_.c_str(), path_.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &e) != 1 || count < 1) {
      if (error) *error = "Can't find the segments of " + path_ + ": " + EwfText(e);
      return false;
    }
    std::string last = names[count - 1];
    bool opened = libewf_handle_initialize(&handle_, &e) == 1 &&
                  libewf_handle_open(handle_, names, count, LIBEWF_OPEN_READ, &e) == 1 &&
                  libewf_handle_get_media_size(handle_, &size_, &e) == 1;
    std::string why = opened ? std::string() : EwfText(e);
    libewf_glob_free(names, count, nullptr);
    if (!opened) {
      if (error) {
        *error = IsEwfVersion2(path_) ? path_ + " is an Ex01 (EWF version 2) image, which this libewf can't open: " + why
                                    : "Can't open " + path_ + " as E01: " + why;
      }
      return false;
    }
    // The library reads a set with its last segments missing as zeros: the chain of the last
    // segment found tells.
    if (EwfSegmentWantsNext(last)) {
      std::string missing = NextSegmentName(last);
      if (error) *error = "A segment of " + path_ + " is missing: " + (missing.empty() ? "the one after " + last : missing);
      return false;
    }
    // A chunk past this size (a hostile header's) is left to the library, which refuses it.
    if (uint32_t chunk = 0; libewf_handle_get_chunk_size(handle_, &chunk, nullptr) == 1 && chunk <= kMaxInflatedChunk)
      chunk_bytes_ = chunk;
    if (libewf_handle_get_bytes_per_sector(handle_, &bytes_per_sector_, nullptr) != 1 || bytes_per_sector_ == 0)
      bytes_per_sector_ = 512;
    ReadStoredFacts();
    // What is left of a segment cut short still reads; the rest would read as zeros.
    if (libewf_handle_segment_files_corrupted(handle_, nullptr) == 1)
      damage_ = path_ + ": a segment file of the set is damaged or cut short, so what it held can't be read";
    return true;
  }

  // The media's chunk, which the library reads and checks whole; 0 when it gives none.
  uint64_t ChunkBytes() const { return chunk_bytes_; }
  std::string Damage() const override { return damage_; }
  StoredFacts Stored() const override { return stored_; }
  uint32_t SectorSize() const override { return bytes_per_sector_; }

  // Reads [offset, offset + count) by inflating its chunks on the calling thread, sharing the
  // reader's handle: each chunk's stored bytes are fetched under the lock and inflated outside
  // it. False, with nothing noted, at anything else (a chunk stored uncompressed, one that won't
  // inflate or fails its checksum): the caller reads it through ReadAt, whose library tells why.
  bool InflateAt(void* buffer, size_t count, uint64_t offset) {
    if (offset > size_ || count > size_ - offset) return false;
    return InflateFrom(static_cast<unsigned char*>(buffer), count, offset, Locking::kTake) == offset + count;
  }

 protected:
  bool ReadLocked(void* buffer, size_t count, uint64_t offset, std::string* why) override {
    uint32_t before = 0, after = 0;
    libewf_handle_get_number_of_checksum_errors(handle_, &before, nullptr);
    bool read = ReadMediaLocked(static_cast<unsigned char*>(buffer), count, offset, why);
    libewf_handle_get_number_of_checksum_errors(handle_, &after, nullptr);
    if (!read) return false;
    // A chunk that fails its checksum, can't be decompressed or is missing comes back as zeros.
    // The library notes its sectors once, when first read: a later read of them only matches.
    std::optional<std::pair<uint64_t, uint64_t>> damaged = DamagedSectorsIn(offset, count, after);
    if (after != before || damaged) {
      *why = "A chunk of " + path_ + " is damaged (it is missing, can't be decompressed or fails its checksum)";
      if (damaged) {
        uint64_t from = damaged->first * bytes_per_sector_, to = (damaged->first + damaged->second) * bytes_per_sector_;
        *why += ": bytes " + std::to_string(from) + " to " + std::to_string(to) + " of the media can't be read";
      } else {
        *why += " near offset " + std::to_string(offset);
      }
      return false;
    }
    return true;
  }

 private:
  enum class Locking { kHeld, kTake };

  // Inflates whole chunks from `offset` (or the part of one a range begins or ends in) into
  // `out`, up to `count` bytes; gives the offset it stopped at, the start of the first chunk it
  // could not inflate, or offset + count.
  uint64_t InflateFrom(unsigned char* out, size_t count, uint64_t offset, Locking locking) {
    if (chunk_bytes_ == 0) return offset;
    uint64_t end = offset + count;
    for (uint64_t at = offset; at < end;) {
      uint64_t start = at - at % chunk_bytes_, chunk_end = std::min<uint64_t>(start + chunk_bytes_, size_);
      uint64_t piece_end = std::min(end, chunk_end);
      size_t length = size_t(chunk_end - start);
      if (at == start && piece_end == chunk_end) {
        if (!InflateChunkAt(start, out + (at - offset), length, locking)) return at;
      } else {
        // A piece of a chunk is inflated whole beside, then copied: the checksum covers the chunk.
        const unsigned char* chunk = PieceOfChunk(start, length, locking);
        if (!chunk) return at;
        std::memcpy(out + (at - offset), chunk + (at - start), size_t(piece_end - at));
      }
      at = piece_end;
    }
    return end;
  }

  bool InflateChunkAt(uint64_t start, unsigned char* into, size_t length, Locking locking) {
    thread_local StoredChunk stored;
    bool fetched;
    if (locking == Locking::kHeld) {
      fetched = FetchCompressedLocked(start, stored);
    } else {
      std::lock_guard guard(HandleLock());
      fetched = FetchCompressedLocked(start, stored);
    }
    return fetched && InflateChunk(stored, into, length);
  }

  // The chunk at `start` inflated whole, for a read of part of it. Under the lock the last few
  // are kept: a file system reads a record or a stream's head, and soon the bytes beside it.
  const unsigned char* PieceOfChunk(uint64_t start, size_t length, Locking locking) {
    if (locking == Locking::kTake) {
      thread_local std::vector<unsigned char> whole;
      whole.resize(length);
      return InflateChunkAt(start, whole.data(), length, locking) ? whole.data() : nullptr;
    }
    for (DecodedChunk& d : decoded_)
      if (d.start == start && d.bytes.size() == length) return d.bytes.data();
    DecodedChunk& d = decoded_[next_decoded_];
    next_decoded_ = (next_decoded_ + 1) % decoded_.size();
    d.bytes.resize(length);
    d.start = start;
    if (InflateChunkAt(start, d.bytes.data(), length, locking)) return d.bytes.data();
    d.start = kNoChunk;
    return nullptr;
  }

  // Under the lock: what a chunk inflating here can't give, the library reads, chunk by chunk.
  bool ReadMediaLocked(unsigned char* out, size_t count, uint64_t offset, std::string* why) {
    uint64_t end = offset + count;
    for (uint64_t at = offset; at < end;) {
      at = InflateFrom(out + (at - offset), size_t(end - at), at, Locking::kHeld);
      if (at == end) break;
      uint64_t piece_end = chunk_bytes_ ? std::min(end, at - at % chunk_bytes_ + chunk_bytes_) : end;
      libewf_error_t* e = nullptr;
      ssize_t got = libewf_handle_read_random(handle_, out + (at - offset), size_t(piece_end - at), off64_t(at), &e);
      if (got != ssize_t(piece_end - at)) {
        *why = ReadFailure(at, got, got < 0 ? EwfText(e) : "");
        if (e) libewf_error_free(&e);
        return false;
      }
      at = piece_end;
    }
    return true;
  }

  // The stored form of one chunk, in a buffer kept for the thread: a chunk that compressed badly
  // is stored as it is, so its stored form is never much longer than the chunk.
  struct StoredChunk {
    std::vector<unsigned char> bytes;
    size_t size = 0;
  };

  // Under the lock: the stored bytes of the chunk that starts at `offset`, when it is stored
  // compressed (a chunk stored as it is is left to the library, which checks its checksum).
  bool FetchCompressedLocked(uint64_t offset, StoredChunk& stored) {
    if (stored.bytes.size() < chunk_bytes_ * 2 + 64) stored.bytes.resize(chunk_bytes_ * 2 + 64);
    if (libewf_handle_seek_offset(handle_, off64_t(offset), SEEK_SET, nullptr) != off64_t(offset)) return false;
    int8_t compressed = 0, checksum_apart = 0;
    uint32_t checksum = 0;
    unsigned char checksum_bytes[4];
    ssize_t got = libewf_handle_read_chunk(handle_, stored.bytes.data(), stored.bytes.size(), &compressed,
                                           checksum_bytes, &checksum, &checksum_apart, nullptr);
    if (got <= 0 || compressed == 0) return false;
    stored.size = size_t(got);
    return true;
  }

  // Inflates one stored chunk, a zlib stream, into exactly `length` bytes; libdeflate checks the
  // stream's Adler-32 as zlib does, and inflates about three times as fast.
  static bool InflateChunk(const StoredChunk& stored, unsigned char* out, size_t length) {
    struct Free {
      void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    thread_local std::unique_ptr<libdeflate_decompressor, Free> decompressor(libdeflate_alloc_decompressor());
    return decompressor && libdeflate_zlib_decompress(decompressor.get(), stored.bytes.data(), stored.size, out, length,
                                                      nullptr) == LIBDEFLATE_SUCCESS;
  }

  // The first damaged sector range the library has noted that meets the read (first, count).
  std::optional<std::pair<uint64_t, uint64_t>> DamagedSectorsIn(uint64_t offset, size_t count, uint32_t ranges) {
    uint64_t first = offset / bytes_per_sector_, end = (offset + count + bytes_per_sector_ - 1) / bytes_per_sector_;
    for (uint32_t i = 0; i < ranges; ++i) {
      uint64_t start = 0, sectors = 0;
      if (libewf_handle_get_checksum_error(handle_, i, &start, &sectors, nullptr) == 1 && start < end &&
          first < start + sectors)
        return std::pair{start, sectors};
    }
    return std::nullopt;
  }

  // Read once at opening, before any other thread can reach the handle.
  void ReadStoredFacts() {
    uint8_t md5[16], sha1[20];
    if (libewf_handle_get_md5_hash(handle_, md5, sizeof md5, nullptr) == 1) stored_.md5 = HexLower(md5, sizeof md5);
    if (libewf_handle_get_sha1_hash(handle_, sha1, sizeof sha1, nullptr) == 1) stored_.sha1 = HexLower(sha1, sizeof sha1);
    uint32_t count = 0;
    if (libewf_handle_get_number_of_header_values(handle_, &count, nullptr) != 1) return;
    for (uint32_t i = 0; i < count && i < 64; ++i) {
      uint8_t id[64] = {};
      if (libewf_handle_get_header_value_identifier(handle_, i, id, sizeof id, nullptr) != 1) continue;
      std::string key(reinterpret_cast<const char*>(id));
      const char* label = HeaderLabel(key);
      if (!label) continue;
      size_t size = 0;
      if (libewf_handle_get_utf8_header_value_size(handle_, id, key.size(), &size, nullptr) != 1 || size <= 1 ||
          size > 65536)
        continue;
      std::vector<uint8_t> value(size);
      if (libewf_handle_get_utf8_header_value(handle_, id, key.size(), value.data(), size, nullptr) != 1) continue;
      std::string text(reinterpret_cast<const char*>(value.data()));
      if (!text.empty()) stored_.facts.emplace_back(label, text);
    }
  }
  // The acquisition facts shown, by the library's names for them; the password's hash is not.
  static const char* HeaderLabel(const std::string& key) {
    static const std::pair<const char*, const char*> kLabels[] = {
        {"case_number", "Case number"},       {"evidence_number", "Evidence number"},
        {"description", "Description"},       {"examiner_name", "Examiner"},
        {"notes", "Notes"},                   {"acquiry_date", "Acquired"},
        {"system_date", "System date"},       {"acquiry_operating_system", "Acquired on"},
        {"acquiry_software", "Software"},     {"acquiry_software_version", "Software version"},
        {"model", "Model"},                   {"serial_number", "Serial number"},
        {"device_label", "Device label"}};
    for (const auto& [name, label] : kLabels)
      if (key == name) return label;
    return nullptr;
  }

  libewf_handle_t* handle_ = nullptr;
  uint64_t chunk_bytes_ = 0;  // 0 when the library gives none: every read is its own
  static constexpr uint64_t kNoChunk = UINT64_MAX;
  static constexpr uint32_t kMaxInflatedChunk = 16 << 20;
  struct DecodedChunk {
    uint64_t start = kNoChunk;
    std::vector<unsigned char> bytes;
  };
  std::array<DecodedChunk, 64> decoded_;  // under the lock
  size_t next_decoded_ = 0;
  uint32_t bytes_per_sector_ = 512;
  std::string damage_;
  StoredFacts stored_;
};

// One read-ahead worker's way into an E01: no handle of its own (each would load the chunk tables
// afresh), but the reader's, shared through its lock; the chunks are inflated on the worker's own
// thread. It reports no failure: the reader reads such a block again through its handle.
class EwfWorkerView final : public EvidenceRange {
 public:
  explicit EwfWorkerView(std::shared_ptr<EwfEvidence> ewf) : ewf_(std::move(ewf)) {}
  uint64_t Size() const override { return ewf_->Size(); }
  const std::string& Path() const override { return ewf_->Path(); }
  EvidenceFormat Format() const override { return ewf_->Format(); }
  bool ReadAt(void* buffer, size_t count, uint64_t offset, std::string*) override {
    return ewf_->InflateAt(buffer, count, offset);
  }
  bool WriteAt(const void*, size_t, uint64_t, std::string*) override { return false; }

 private:
  std::shared_ptr<EwfEvidence> ewf_;
};

}  // namespace

std::shared_ptr<EvidenceRange> OpenEwf(const std::string& path, std::string* error, unsigned workers) {
  auto ewf = std::make_shared<EwfEvidence>(path);
  if (!ewf->Open(error)) return nullptr;
  if (workers == 0) return ewf;
  ReadAheadLimits limits{.workers = workers};
  if (ewf->ChunkBytes() != 0) limits.unit_bytes = size_t(ewf->ChunkBytes());
  return WithReadAhead(ewf, [ewf](std::string*) { return std::make_shared<EwfWorkerView>(ewf); }, limits);
}

}  // namespace tessivar::evidence
