// Evidence as a disk is held: the input is the whole file (a raw disk with its partition table and
// boot sectors, or a container's first segment). It is opened as the scan opens it: the format by
// its signature, the partition table, each partition's boot sector, and libntfs-3g on every one
// that says NTFS, through the evidence device, and the shadow copy stores of each; the disk's
// layout, with and without a sweep of its unallocated space.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "scan/evidence_volumes.h"
#include "evidence/disk_layout.h"
#include "evidence/partition_table.h"
#include "evidence/shadow_copies.h"

using namespace tessivar;

namespace {

std::string g_path;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_evidence: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/tessivar-fuzz-evidence-XXXXXX";
  if (!mkdtemp(folder)) Fail("mkdtemp failed");
  // The name a first segment has, so that the container libraries look for the rest of a set.
  g_path = std::string(folder) + "/disk.E01";
  std::atexit([] {
    unlink(g_path.c_str());
    rmdir(g_path.substr(0, g_path.rfind('/')).c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = open(g_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || close(fd) != 0) Fail("can't write the input");

  std::string error;
  // A disk claiming more is searched as far as the layout search's bound, which takes seconds
  // under the sanitizers (the bound has a test of its own).
  std::shared_ptr<EvidenceRange> whole = OpenEvidence(g_path, false, &error);
  if (!whole || whole->Size() > (uint64_t(64) << 30)) return 0;
  whole.reset();
  EvidenceDisk disk;
  if (!OpenEvidenceDisk(g_path, disk, &error)) return 0;
  PartitionTable table = ReadPartitionTable(*disk.evidence);
  for (const auto& p : table.partitions) {
    if (p.offset + p.length > disk.evidence->Size()) Fail("a partition reaches past the disk");
  }
  // The layout covers every byte once, in order, with and without a sweep of unallocated space.
  // The sweep stops after 64 MiB: what matters here is how it stops and what it says then.
  auto bounded = [](uint64_t searched, uint64_t) { return searched < (uint64_t(64) << 20); };
  for (const DiskLayout& layout : {disk.layout, MapDisk(*disk.evidence, table, true, bounded)}) {
    uint64_t at = 0;
    for (const auto& r : layout.ranges) {
      if (r.start != at || r.end <= r.start) Fail("the layout's ranges leave a gap or overlap");
      at = r.end;
    }
    if (at != disk.evidence->Size()) Fail("the layout does not reach the end of the disk");
  }
  for (const auto& volume : disk.volumes) {
    if (volume.image) volume.image->MftRecordCount();
    // Shadow copy stores, as --shadows opens them: the catalog, each store, its first sector.
    ShadowCopies copies = OpenShadowCopies(EvidenceWindow(disk.evidence, volume.offset, volume.length), "volume");
    for (const auto& store : copies.stores) {
      unsigned char sector[512];
      if (store.range && store.range->Size() >= sizeof sector) store.range->ReadAt(sector, sizeof sector, 0, nullptr);
    }
  }
  return 0;
}
