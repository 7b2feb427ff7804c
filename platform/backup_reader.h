#pragma once
// A file's named streams as a sequence of backup records: a 20-byte little-endian header
// (identifier, attributes, signed 64-bit size, name size), a UTF-16LE name, then the data.
// Every stream source delivers this one shape, so enumeration runs the same steps over all of them.

#include <cstddef>
#include <cstdint>

namespace tessivar {

inline constexpr uint32_t kBackupData = 1;           // the unnamed main data stream
inline constexpr uint32_t kBackupAlternateData = 4;  // a named data stream
inline constexpr size_t kBackupHeaderSize = 20;

enum class SeekOutcome {
  kDone,         // skipped the whole distance, still inside the record
  kEndOfRecord,  // stopped at the end of the current record (the distance was longer)
  kFailed,       // any other failure: give up on this file
};

class BackupReader {
 public:
  virtual ~BackupReader() = default;

  // Delivers the next bytes of the record sequence. False when the read failed; `got` is 0 at
  // the end of the sequence.
  virtual bool Read(void* buffer, size_t count, size_t& got) = 0;

  // Skips forward inside the current record only, never past its end; `skipped` tells how far.
  virtual SeekOutcome Seek(uint64_t distance, uint64_t& skipped) = 0;

  // Frees whatever the reader holds for the sequence; called once after the last read.
  virtual void Release() = 0;
};

struct BackupRecordHeader {
  uint32_t stream_id = 0;
  uint32_t attributes = 0;
  int64_t size = 0;
  uint32_t name_size = 0;
};

// Decoding and encoding of the 20-byte header, little-endian whatever the host.
BackupRecordHeader DecodeBackupHeader(const unsigned char* bytes);
void EncodeBackupHeader(const BackupRecordHeader& header, unsigned char* bytes);

}  // namespace tessivar
