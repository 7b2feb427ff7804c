#pragma once
// The streams of deleted files: file records no longer in use whose attributes still decode,
// gathered while the MFT is read and listed after the records in use. Each row is read from its
// record by number (see ntfs/record_streams.h), never through a file the volume still holds.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ntfs/ntfs_image.h"
#include "ntfs/record_streams.h"
#include "scan/scan_engine.h"

namespace tessivar {

struct MountView;

class DeletedRecords {
 public:
  // Takes one record as read (fixups not yet applied; they are applied in place). Only records not
  // in use are kept, and only what a row or a path needs: files with named streams, and folders.
  void Take(uint64_t record, unsigned char* raw, size_t size);

  // The path of the folder in use a parent reference names (its sequence number checked), or none.
  using LiveFolderPath = std::function<std::optional<std::string>(uint64_t reference)>;
  // Lists the kept records' streams at or below `folder_inside` ("" or "/" for all), each file's
  // rows through engine.EnumStreams. Returns what made the listing less than whole.
  std::vector<std::string> List(ScanEngine& engine, NtfsImageSource& volume, const std::string& folder_inside,
                                const MountView* mount, const LiveFolderPath& live_folder);

 private:
  struct Entry {
    uint64_t parent = 0;
    uint16_t sequence = 0;
    bool folder = false;
    std::u16string name;
    ImageRecordFacts facts;
    std::vector<ListedStream> streams;
    bool spread = false;  // has an attribute list: extension records may hold more
    std::vector<uint64_t> extensions;
  };
  // An extension record no longer in use that holds named streams of its base.
  struct Extension {
    uint64_t record;
    uint64_t base_reference;
    std::vector<ListedStream> streams;
  };
  void JoinExtensions();
  std::string PathOf(uint64_t record, const LiveFolderPath& live_folder, bool mount_names);

  std::unordered_map<uint64_t, Entry> entries_;
  std::vector<uint64_t> with_streams_;  // in MFT order
  std::vector<Extension> extensions_;   // in MFT order
};

}  // namespace tessivar
