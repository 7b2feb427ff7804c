/*
 * Routes libntfs-3g's device callbacks to an EvidenceRange, so an offset on the device is the same
 * offset in the range. NewEvidenceDevice hangs a DeviceState on the device's private pointer, and
 * the callbacks fetch it back through StateOf. Sequential reads and writes call the positioned
 * ones, then advance the shared position. When the range fails an access, its text goes to
 * NoteEvidenceError and the callback returns -1 with errno set, so Explain can report both.
 */
#include "ntfs/ntfs3g_device.h"

#include <fcntl.h>
#include <linux/fs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ntfs/ntfs3g_volume.h"

namespace tessivar::ntfs3g {

namespace {

struct DeviceState {
  std::shared_ptr<EvidenceRange> range;
  s64 position = 0;
};

DeviceState& StateOf(ntfs_device* dev) { return *static_cast<DeviceState*>(dev->d_private); }

int DeviceOpen(ntfs_device* dev, int flags) {
  if (NDevOpen(dev)) {
    errno = EBUSY;
    return -1;
  }
  // Whether the range takes writes shows only when one is tried: a read-only range fails them.
  if ((flags & O_ACCMODE) == O_RDONLY) NDevSetReadOnly(dev);
  NDevSetOpen(dev);
  StateOf(dev).position = 0;
  return 0;
}

int DeviceClose(ntfs_device* dev) {
  NDevClearOpen(dev);
  return 0;
}

s64 DeviceSeek(ntfs_device* dev, s64 offset, int whence) {
  DeviceState& s = StateOf(dev);
  s64 size = s64(s.range->Size());
  // An unknown whence gives -1 and is refused below. With 1000 bytes, SEEK_END and -200 lead to
  // 800, while -1200 would land before the start and fails. Landing past the end is allowed; a
  // read from there returns 0.
  s64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s.position : whence == SEEK_END ? size : -1;
  if (base < 0 || (offset < 0 && -offset > base)) {
    errno = EINVAL;
    return -1;
  }
  s.position = base + offset;
  return s.position;
}

// Like pread(2): a short count at the end of the range, 0 past it.
s64 DevicePread(ntfs_device* dev, void* buffer, s64 count, s64 offset) {
  DeviceState& s = StateOf(dev);
  uint64_t size = s.range->Size();
  if (offset < 0 || count < 0) {
    errno = EINVAL;
    return -1;
  }
  if (uint64_t(offset) >= size || count == 0) return 0;
  size_t want = size_t(std::min<uint64_t>(uint64_t(count), size - uint64_t(offset)));
  std::string error;
  if (!s.range->ReadAt(buffer, want, uint64_t(offset), &error)) {
    NoteEvidenceError(error);
    errno = EIO;
    return -1;
  }
  return s64(want);
}

s64 DevicePwrite(ntfs_device* dev, const void* buffer, s64 count, s64 offset) {
  DeviceState& s = StateOf(dev);
  if (NDevReadOnly(dev)) {
    errno = EROFS;
    return -1;
  }
  uint64_t size = s.range->Size();
  // A write is never shortened as a read is: at offset 900 of 1000, 100 bytes fit and 101 fail.
  // Testing the offset first keeps the unsigned subtraction from wrapping.
  if (offset < 0 || count < 0 || uint64_t(offset) > size || uint64_t(count) > size - uint64_t(offset)) {
    errno = ENOSPC;
    return -1;
  }
  std::string error;
  if (!s.range->WriteAt(buffer, size_t(count), uint64_t(offset), &error)) {
    // Taken before NoteEvidenceError, whose string copy may change errno.
    int code = errno == EROFS ? EROFS : EIO;
    NoteEvidenceError(error);
    errno = code;
    return -1;
  }
  NDevSetDirty(dev);
  return count;
}

s64 DeviceRead(ntfs_device* dev, void* buffer, s64 count) {
  s64 got = DevicePread(dev, buffer, count, StateOf(dev).position);
  // At the end (0) or on failure (-1) the position stays put.
  if (got > 0) StateOf(dev).position += got;
  return got;
}

s64 DeviceWrite(ntfs_device* dev, const void* buffer, s64 count) {
  s64 put = DevicePwrite(dev, buffer, count, StateOf(dev).position);
  if (put > 0) StateOf(dev).position += put;
  return put;
}

int DeviceSync(ntfs_device* dev) {
  NDevClearDirty(dev);
  return 0;
}

int DeviceStat(ntfs_device* dev, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_mode = S_IFREG | (NDevReadOnly(dev) ? 0444 : 0644);
  st->st_size = off_t(StateOf(dev).range->Size());
  return 0;
}

int DeviceIoctl(ntfs_device* dev, unsigned long request, void* argp) {
  if (request == BLKGETSIZE64) {
    *static_cast<uint64_t*>(argp) = StateOf(dev).range->Size();
    return 0;
  }
  if (request == BLKSSZGET) {
    *static_cast<int*>(argp) = 512;
    return 0;
  }
  errno = ENOTTY;
  return -1;
}

// Filled by position, so the order must match the library's struct.
ntfs_device_operations kEvidenceOps = {DeviceOpen,  DeviceClose,  DeviceSeek, DeviceRead,  DeviceWrite,
                                       DevicePread, DevicePwrite, DeviceSync, DeviceStat,  DeviceIoctl};

}  // namespace

ntfs_device* NewEvidenceDevice(std::shared_ptr<EvidenceRange> range, std::shared_ptr<void>& state) {
  std::string name = range->Path();
  auto device_state = std::make_shared<DeviceState>();
  device_state->range = std::move(range);
  ntfs_device* dev = ntfs_device_alloc(name.c_str(), 0, &kEvidenceOps, device_state.get());
  // Moving the pointer leaves the DeviceState at the address the device holds. If allocation
  // failed, `state` is untouched and the DeviceState is freed on return.
  if (dev) state = std::move(device_state);
  return dev;
}

}  // namespace tessivar::ntfs3g
