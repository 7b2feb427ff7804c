#pragma once
// One NTFS file record ($MFT entry) as stored on disk, decoded into what a stream scan needs: the
// record's identity, its primary name and parent, its creation time and its named $DATA
// attributes. The bytes come from a disk that may be damaged or hostile, so every field is
// bounds-checked before it is used, and a damaged record is told apart from an unused one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessivar {

inline constexpr uint64_t kMftRecordRoot = 5;
inline constexpr uint64_t kMftRecordExtend = 11;
// Records below this one belong to the file system itself (the root folder aside); so do the
// files $Extend's index holds under the names NTFS gives its own.
inline constexpr uint64_t kMftFirstOrdinaryRecord = 16;

// A file reference: record number in the low 48 bits, sequence number in the high 16.
inline uint64_t MftRecordNumber(uint64_t reference) { return reference & 0xFFFFFFFFFFFFULL; }
inline uint16_t MftSequence(uint64_t reference) { return static_cast<uint16_t>(reference >> 48); }
inline uint64_t MakeMftReference(uint64_t record, uint16_t sequence) {
  return (record & 0xFFFFFFFFFFFFULL) | uint64_t(sequence) << 48;
}

// Reparse tags under which a folder is a link rather than a folder to walk into.
inline constexpr uint32_t kReparseTagMountPoint = 0xA0000003;
inline constexpr uint32_t kReparseTagSymlink = 0xA000000C;

struct MftNamedData {
  std::u16string name;
  int64_t size = -1;  // -1 when the record gives no usable size
  uint16_t attribute_id = 0;  // the attribute's id in its record, as fls -m and icat name it
  // Where a non-resident stream's first run lies, for reading it ahead: its first cluster (-1
  // when resident, sparse or unreadable) and its length in clusters.
  int64_t first_lcn = -1;
  uint64_t first_clusters = 0;
};

struct MftRecordModel {
  uint16_t sequence = 0;
  bool is_directory = false;
  uint64_t base_reference = 0;  // 0 in a base record, else the base record it extends
  // Only a base record holds $STANDARD_INFORMATION (libntfs-3g opens no record without it), so
  // a record that does is a base, whatever its base reference says.
  bool has_standard_information = false;

  bool has_name = false;        // the primary name: the first one that is not a DOS 8.3 alias
  uint64_t parent_reference = 0;
  std::u16string name;

  bool has_creation_time = false;
  uint64_t creation_time = 0;   // NTFS time, from $STANDARD_INFORMATION
  bool has_other_times = false;
  uint64_t modification_time = 0, change_time = 0, access_time = 0;  // NTFS times, from the same

  bool has_attribute_list = false;
  bool has_reparse_point = false;
  uint32_t reparse_tag = 0;     // 0 when the tag could not be read

  std::vector<MftNamedData> streams;  // named $DATA attributes, first extents only

  void Clear();
  // An extension record of another base record. A base reference that names the record itself
  // is damage, not an extension.
  bool IsExtensionOf(uint64_t record) const {
    return base_reference != 0 && !has_standard_information && MftRecordNumber(base_reference) != record;
  }
  // A folder that is really a symbolic link or junction: listed like a file, never walked into.
  bool IsLinkFolder() const {
    return is_directory && has_reparse_point &&
           (reparse_tag == kReparseTagMountPoint || reparse_tag == kReparseTagSymlink);
  }
};

enum class MftRecordStatus {
  kUnused,   // free, never written, or not a file record at all
  kValid,
  kCorrupt,  // marked in use but its fixups or attributes don't hold together
};

// True when the record starts with the "FILE" signature (in use or not).
bool HasFileRecordSignature(const unsigned char* record, size_t size);

// Undoes the update sequence protection of a record in place. False when the record is torn or
// its update sequence array is malformed.
bool ApplyMftFixups(unsigned char* record, size_t size);

// Applies the fixups of an in-use record, then decodes it into `out` (cleared first).
MftRecordStatus ParseMftRecord(unsigned char* record, size_t size, MftRecordModel& out);
// The same for a record that bears the "FILE" signature but is no longer in use (a deleted file's):
// kValid when its attributes still decode, kCorrupt when they don't, kUnused for a record in use
// or one without the signature.
MftRecordStatus ParseFreedMftRecord(unsigned char* record, size_t size, MftRecordModel& out);

// The records the entries of an $ATTRIBUTE_LIST value name, in its order (the base's own
// included). `whole` is false when an entry doesn't fit and the rest was left unread.
std::vector<uint64_t> AttributeListReferences(const unsigned char* value, size_t size, bool* whole);

// One run of a non-resident attribute: `length` clusters from virtual cluster `vcn`, stored from
// logical cluster `lcn`, or not stored at all (sparse) when `lcn` is negative.
struct MftRun {
  uint64_t vcn = 0;
  int64_t lcn = -1;
  uint64_t length = 0;
};

// Decodes a mapping pairs array that starts at virtual cluster `first_vcn`. False when a pair runs
// past the bytes or makes no sense (a zero length, a cluster number out of range).
bool DecodeRunList(const unsigned char* pairs, size_t size, uint64_t first_vcn, std::vector<MftRun>& out);

// One attribute of a record as stored, enough to read its value.
struct MftAttribute {
  uint32_t type = 0;
  std::u16string name;
  uint16_t flags = 0;  // compressed 0x00FF, encrypted 0x4000, sparse 0x8000
  bool resident = true;
  std::string value;  // resident only
  uint64_t lowest_vcn = 0;
  int64_t data_size = 0, initialized_size = 0;  // non-resident: from the first extent only
  uint8_t compression_unit = 0;
  std::vector<MftRun> runs;
  bool runs_ok = true;
};

// The attributes of a record whose fixups are already applied (as ParseMftRecord leaves it). False
// when they don't hold together; what was read before that point is kept.
bool ListMftAttributes(const unsigned char* record, size_t size, std::vector<MftAttribute>& out);

// Orders two names the way NTFS orders attribute names: upper-cased through the volume's table
// first, then code unit by code unit. Negative, zero or positive.
int CollateNtfsNames(const std::u16string& a, const std::u16string& b, const std::vector<char16_t>& upcase);

}  // namespace tessivar
