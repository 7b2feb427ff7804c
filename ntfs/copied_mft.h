#pragma once
// A copied $MFT, as triage collections carry it: the file records alone, one after another from
// record 0, without the volume around them. It is told by its records' "FILE" signature and the
// record size the first record gives (any power of two from 256 to 64 KiB), and proven by record 0
// naming itself $MFT. Read as a volume whose clusters are missing: names, parents, sizes and
// resident values are all there; a non-resident stream's bytes are not.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ntfs/ntfs_image.h"

namespace tessivar {

// True when `path` is a regular file holding a copied $MFT.
bool IsCopiedMft(const std::string& path);

// Opens it read-only. Null with `error` set (a sentence for the user) when it isn't one.
std::unique_ptr<NtfsImageSource> OpenCopiedMft(const std::string& path, std::string* error);
// The same over bytes already open (a fuzz target's, a test's); `path` names them in messages.
std::unique_ptr<NtfsImageSource> OpenCopiedMftRange(std::shared_ptr<EvidenceRange> bytes, const std::string& path,
                                                     std::string* error);

// What one record says of its file, for naming a file by its record number alone (a change
// journal's entries name records, not paths). Works on any source of records: a copied $MFT or a
// volume. Empty when the record holds no file record that decodes.
struct RecordName {
  bool in_use = false;
  bool is_directory = false;
  uint16_t sequence = 0;
  uint64_t parent_reference = 0;  // record and sequence number of the folder holding it
  std::u16string name;            // the primary name; empty when the record gives none
};
std::optional<RecordName> ReadRecordName(NtfsImageSource& records, uint64_t record);

}  // namespace tessivar
