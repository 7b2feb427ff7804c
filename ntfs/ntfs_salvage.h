#pragma once
// The reading of a damaged NTFS volume that the NTFS library refuses: record by record, with our
// own decoder, over the evidence's bytes. What it reads and what it can't:
//  - the boot sector's geometry and the $MFT's place (a damaged boot sector refuses the volume);
//  - record 0 from the $MFT, else from $MFTMirr, which then also gives records 1-3;
//  - the $MFT's runs from record 0, as far as the image goes; when they can't be used (past the
//    volume, not where the boot sector says), a search of the whole image for "FILE" records,
//    placed by the number each bears;
//  - streams: resident, in runs (sparse too), across the extension records a list names;
//    compressed and encrypted streams are not decoded;
//  - folders by what each record says its parent is, not by the folder's index.
// It never writes: a delete is refused.

#include <memory>
#include <string>

#include "evidence/evidence.h"
#include "ntfs/ntfs_image.h"

namespace tessivar {

// The volume that fills `range`; `refusal` is what the library said. Null with `error` set when
// not one record can be read.
std::unique_ptr<NtfsImageSource> OpenSalvagedNtfs(std::shared_ptr<EvidenceRange> range, const std::string& path,
                                                  int partition, const std::string& refusal, std::string* error);

}  // namespace tessivar
