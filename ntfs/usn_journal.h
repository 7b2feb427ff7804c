#pragma once
// The NTFS change journal ($Extend/$UsnJrnl:$J): records of versions 2, 3 (128-bit file ids) and 4
// (range records: extents, no name, no time). The bytes come from a disk or a copied file and may
// be damaged or hostile: every length is checked against the bytes there before it is used, a
// record never reaches past the 4 KiB page it starts in (the journal writes whole pages, padding
// each one's end with zeros), and a damaged record is an error item, never the end of the read.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessivar {

// The journal writes records in pages of this size; none crosses into the next page.
inline constexpr uint32_t kUsnPageSize = 4096;

// The reason bits of a record, with their names as Windows names them (USN_REASON_...).
inline constexpr uint32_t kUsnNamedDataOverwrite = 0x00000010;
inline constexpr uint32_t kUsnNamedDataExtend = 0x00000020;
inline constexpr uint32_t kUsnNamedDataTruncation = 0x00000040;
inline constexpr uint32_t kUsnStreamChange = 0x00200000;
// The reasons that tell of a change to a named stream.
inline constexpr uint32_t kUsnNamedStreamReasons =
    kUsnNamedDataOverwrite | kUsnNamedDataExtend | kUsnNamedDataTruncation | kUsnStreamChange;

// "DATA_OVERWRITE", ..., "CLOSE", in bit order; unnamed bits as "0x00000008"-style text.
std::vector<std::string> UsnReasonNames(uint32_t reason);

struct UsnExtent {
  int64_t offset = 0;
  int64_t length = 0;
};

struct UsnRecord {
  uint64_t position = 0;  // where it starts in $J
  uint32_t length = 0;    // RecordLength
  uint16_t major = 0, minor = 0;
  // The low 64 bits of the file ids; on NTFS a file reference (record and sequence number).
  uint64_t file_reference = 0, parent_reference = 0;
  // The high 64 bits of version 3 and 4 file ids (0 on NTFS; ReFS uses them).
  uint64_t file_id_high = 0, parent_id_high = 0;
  int64_t usn = 0;
  std::optional<uint64_t> timestamp;  // NTFS time (100 ns since 1601); none in a version 4 record
  uint32_t reason = 0, source_info = 0, security_id = 0;
  std::optional<uint32_t> attributes;  // none in a version 4 record
  std::optional<std::u16string> name;  // none in a version 4 record
  uint32_t remaining_extents = 0;      // version 4
  std::vector<UsnExtent> extents;      // version 4
};

enum class UsnDecode {
  kRecord,   // `out` holds the record
  kPadding,  // zeros: no record starts here
  kDamaged,  // something starts here but does not hold together; `why` says what
};

// Decodes the record at `data`; `size` is how many bytes there are up to the end of its page.
UsnDecode DecodeUsnRecord(const unsigned char* data, size_t size, uint64_t position, UsnRecord& out,
                          std::string* why);

// Positioned reads of a journal's bytes: a $J stream in a volume, or a copied $J file.
class UsnJournalBytes {
 public:
  virtual ~UsnJournalBytes() = default;
  virtual uint64_t Size() = 0;
  // The first byte that is stored (the sparse start before it holds no records); 0 when unknown.
  virtual uint64_t DataStart() { return 0; }
  // Reads `count` bytes at `offset` (fewer only at the end). False with `error` set on a failure.
  virtual bool ReadAt(uint64_t offset, unsigned char* out, size_t count, std::string* error) = 0;
};

struct UsnJournalError {
  uint64_t position = 0;  // where the damage or the failed read begins
  std::string error;
};

struct UsnJournalRead {
  uint64_t records = 0;
  uint64_t skipped = 0;       // sparse bytes at the start, never read
  uint64_t bytes_read = 0;
  std::vector<UsnJournalError> errors;  // damaged records and failed reads, in journal order
  bool complete() const { return errors.empty(); }
};

// Every record of the journal in order, each handed to `take`. Damage is told once per run of
// damaged bytes, and the read goes on at the next record that holds together.
UsnJournalRead ReadUsnJournal(UsnJournalBytes& bytes, const std::function<void(const UsnRecord&)>& take);

// An NTFS time as "2024-05-01T10:00:00.1234567Z" (all seven fraction digits, UTC); empty outside
// the years 1601 to 9999.
std::string NtfsTimeText(uint64_t ntfs_time);

}  // namespace tessivar
