#pragma once
// Change journals built by hand from the record layouts Windows documents (USN_RECORD_V2, _V3,
// _V4), and placed in an NTFS image as $Extend/$UsnJrnl:$J through libntfs-3g's own API: ntfs-3g
// keeps no journal of its own.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ntfs/ntfs3g.h"

namespace tessivar::test {

struct JournalEntry {
  int version = 2;
  uint64_t file = 0, parent = 0;  // file references (record and sequence)
  uint64_t time = 0;              // NTFS time
  uint32_t reason = 0;
  uint32_t attributes = 0x20;     // FILE_ATTRIBUTE_ARCHIVE
  std::u16string name;
  std::vector<std::pair<int64_t, int64_t>> extents;  // version 4: offset, length
};

inline void Put16(std::string& b, size_t at, uint16_t v) {
  for (int i = 0; i < 2; ++i) b[at + i] = char(v >> (8 * i));
}
inline void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
}
inline void Put64(std::string& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = char(v >> (8 * i));
}

// One record, its length padded to 8 bytes, with `usn` as its USN.
inline std::string EncodeJournalEntry(const JournalEntry& e, uint64_t usn) {
  size_t fixed = e.version == 2 ? 60 : e.version == 3 ? 76 : 64;
  size_t body = e.version == 4 ? fixed + 16 * e.extents.size() : fixed + 2 * e.name.size();
  std::string b((body + 7) / 8 * 8, '\0');
  Put32(b, 0, uint32_t(b.size()));
  Put16(b, 4, uint16_t(e.version));
  Put16(b, 6, 0);
  if (e.version == 2) {
    Put64(b, 8, e.file);
    Put64(b, 16, e.parent);
    Put64(b, 24, usn);
    Put64(b, 32, e.time);
    Put32(b, 40, e.reason);
    Put32(b, 52, e.attributes);
  } else {
    Put64(b, 8, e.file);  // the low half of a 128-bit id; the high half stays 0 on NTFS
    Put64(b, 24, e.parent);
    Put64(b, 40, usn);
    if (e.version == 3) {
      Put64(b, 48, e.time);
      Put32(b, 56, e.reason);
      Put32(b, 68, e.attributes);
    } else {
      Put32(b, 48, e.reason);
      Put16(b, 60, uint16_t(e.extents.size()));
      Put16(b, 62, 16);
      for (size_t i = 0; i < e.extents.size(); ++i) {
        Put64(b, 64 + 16 * i, uint64_t(e.extents[i].first));
        Put64(b, 72 + 16 * i, uint64_t(e.extents[i].second));
      }
    }
  }
  if (e.version != 4) {
    Put16(b, fixed - 4, uint16_t(2 * e.name.size()));
    Put16(b, fixed - 2, uint16_t(fixed));
    for (size_t i = 0; i < e.name.size(); ++i) Put16(b, fixed + 2 * i, uint16_t(e.name[i]));
  }
  return b;
}

// A journal's bytes as Windows writes them: records one after another, each USN its offset, and
// a record that would cross into the next 4 KiB page moved to its start, the rest padded with
// zeros. `base` is the offset of the first byte (the sparse start before it).
class JournalBuilder {
 public:
  explicit JournalBuilder(uint64_t base = 0) : base_(base) {}
  // Returns the record's USN.
  uint64_t Add(const JournalEntry& e) {
    std::string r = EncodeJournalEntry(e, 0);
    if (bytes_.size() % 4096 + r.size() > 4096) PadPage();
    uint64_t usn = base_ + bytes_.size();
    bytes_ += EncodeJournalEntry(e, usn);
    return usn;
  }
  // A record whose length runs past the end of its page: its last 8 bytes are cut off and the page
  // ends there. Returns the offset where it starts.
  uint64_t AddCut(const JournalEntry& e) {
    std::string r = EncodeJournalEntry(e, 0);
    size_t room = 4096 - bytes_.size() % 4096;
    if (room < r.size() - 8) PadPage(), room = 4096;
    bytes_.append(room - (r.size() - 8), '\0');  // so that exactly its last 8 bytes don't fit
    uint64_t usn = base_ + bytes_.size();
    bytes_ += EncodeJournalEntry(e, usn).substr(0, r.size() - 8);
    return usn;
  }
  void Append(const std::string& raw) { bytes_ += raw; }
  void PadPage() {
    if (bytes_.size() % 4096) bytes_.append(4096 - bytes_.size() % 4096, '\0');
  }
  const std::string& bytes() const { return bytes_; }
  uint64_t base() const { return base_; }

 private:
  uint64_t base_;
  std::string bytes_;
};

// Makes $Extend/$UsnJrnl in the unmounted image and writes `data` into its $J stream at `offset`
// (what lies before stays sparse). False with `error` set on a failure.
inline bool PlaceUsnJournal(const std::string& image, const std::string& data, uint64_t offset, std::string* error) {
  auto fail = [error](const char* what) {
    *error = std::string(what) + ": " + std::strerror(errno);
    return false;
  };
  ntfs_volume* vol = ntfs_mount(image.c_str(), NTFS_MNT_EXCLUSIVE);
  if (!vol) return fail("ntfs_mount");
  bool ok = false;
  ntfs_inode* extend = ntfs_inode_open(vol, FILE_Extend);
  ntfschar name[] = {'$', 'U', 's', 'n', 'J', 'r', 'n', 'l'};
  ntfschar stream[] = {'$', 'J'};
  ntfschar max_name[] = {'$', 'M', 'a', 'x'};
  // $Max: the maximum size, the allocation delta, the journal's id, the lowest valid USN.
  u8 max[32] = {};
  max[3] = 2;  // 32 MiB
  max[18] = 1;
  for (int i = 0; i < 8; ++i) max[24 + i] = u8(offset >> (8 * i));
  ntfs_inode* ni = extend ? ntfs_create(extend, const_le32_to_cpu(0), name, 8, S_IFREG) : nullptr;
  if (!extend) {
    fail("open $Extend");
  } else if (!ni) {
    fail("create $UsnJrnl");
  } else if (ntfs_attr_remove(ni, AT_DATA, AT_UNNAMED, 0) != 0) {
    fail("remove the unnamed $DATA");  // the journal file has only its named streams
  } else if (ntfs_attr_add(ni, AT_DATA, stream, 2, nullptr, 0) != 0) {
    fail("add $J");  // first, so it has the lower attribute id, as on Windows
  } else if (ntfs_attr_add(ni, AT_DATA, max_name, 4, max, sizeof max) != 0) {
    fail("add $Max");
  } else if (ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, stream, 2)) {
    // Large enough to be non-resident first, so the bytes before `offset` become a hole.
    ok = ntfs_attr_truncate(na, int64_t(offset + data.size())) == 0 &&
         ntfs_attr_pwrite(na, int64_t(offset), int64_t(data.size()), data.data()) == int64_t(data.size());
    if (!ok) fail("write $J");
    ntfs_attr_close(na);
  } else {
    fail("open $J");
  }
  if (ni) ntfs_inode_close(ni);
  if (extend) ntfs_inode_close(extend);
  if (ntfs_umount(vol, FALSE) != 0 && ok) ok = fail("ntfs_umount");
  return ok;
}

// Makes the folder `name` in the root of the unmounted image (ntfscp makes files only).
inline bool MakeRootFolder(const std::string& image, const std::u16string& name) {
  ntfs_volume* vol = ntfs_mount(image.c_str(), NTFS_MNT_EXCLUSIVE);
  if (!vol) return false;
  ntfs_inode* root = ntfs_inode_open(vol, FILE_root);
  std::vector<ntfschar> units(name.begin(), name.end());
  ntfs_inode* ni = root ? ntfs_create(root, const_le32_to_cpu(0), units.data(), u8(units.size()), S_IFDIR) : nullptr;
  if (ni) ntfs_inode_close(ni);
  if (root) ntfs_inode_close(root);
  return ntfs_umount(vol, FALSE) == 0 && ni;
}

}  // namespace tessivar::test
