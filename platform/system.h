#pragma once
// Small OS services the scan engine needs: folders, memory, threads, local time.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tessivar {

// True when `path` names an existing folder (a link to a folder counts, as the user typed it).
bool IsDirectoryExists(const std::string& path);

enum class EntryKind { kFolder, kOther };

// Lists a folder's entries, without "." and "..", in the order the file system returns them.
// Links are reported as kOther: a link to a folder is never walked. `visit` returns false to stop.
// False when the listing can't be started.
bool ListDirectory(const std::string& folder,
                   const std::function<bool(const std::string& name, EntryKind kind)>& visit);

// Available physical memory in KiB (MemAvailable); empty when the system doesn't say.
std::optional<uint64_t> AvailableMemoryKb();

// Starts `work` on a detached thread with the given stack size; false when it did not start.
bool StartDetachedThread(std::function<void()> work, size_t stack_size);

// "dd-mm-yyyy" of a Unix time in local time; empty when it can't be converted.
std::string LocalDateText(int64_t unix_seconds);

// Milliseconds of a monotonic clock.
uint64_t TickCountMs();

// True when the block device behind `device` (e.g. "/dev/sdb1") is removable; false when it is
// fixed or can't be told.
bool IsRemovableBlockDevice(const std::string& device);

}  // namespace tessivar
