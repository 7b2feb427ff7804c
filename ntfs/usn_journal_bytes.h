#pragma once
// Where a change journal's bytes come from: the $J stream of $Extend/$UsnJrnl in a volume read
// directly (its sparse start skipped), or a copied $J file.

#include <memory>
#include <string>

#include "ntfs/ntfs_image.h"
#include "ntfs/usn_journal.h"
#include "platform/random_access_file.h"

namespace tessivar {

inline constexpr const char* kUsnJournalFile = "/$Extend/$UsnJrnl";
inline constexpr const char* kUsnJournalStream = "$J";

// The volume's journal; null with `error` set when there is none or it can't be opened
// (`missing` is then true when the volume simply keeps no journal).
std::unique_ptr<UsnJournalBytes> OpenVolumeJournal(NtfsImageSource& source, std::string* error, bool* missing = nullptr);

// A copied $J file read as it is.
std::unique_ptr<UsnJournalBytes> JournalOfFile(std::unique_ptr<RandomAccessFile> file);

}  // namespace tessivar
