#pragma once
// Where a row of an NTFS image lies in its volume: the MFT record and the $DATA attribute, so an
// examiner can go on with The Sleuth Kit's istat and icat.

#include <optional>
#include <string>

#include "results/result_row.h"

namespace tessivar::cli {

// The MFT record number of the row's base file; none for a row not read from an image.
std::optional<uint64_t> ImageRecordOf(const ResultRow& row);

// The bodyfile's inode field as fls -m writes it: "record-128-id" ($DATA is type 128); "record-128"
// when the attribute lies outside the base record; "0" for a row not read from an image.
std::string BodyfileInode(const ResultRow& row);

}  // namespace tessivar::cli
