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
// False, with the system's text in `error`, when the folder can't be opened or a read of it fails
// (a failed read is told from the end of the folder).
bool ListDirectory(const std::string& folder,
                   const std::function<bool(const std::string& name, EntryKind kind)>& visit,
                   std::string* error = nullptr);

// True when something (a link counts, not followed) is at `path`.
bool PathExists(const std::string& path);

// Creates `path` and any missing parents with mode 0700; true when a folder is there afterwards.
bool CreateFolderTree(const std::string& path);

// True when `path` names the file open as descriptor `fd` (e.g. /dev/stdout and a redirected 1).
bool IsSameFileAs(const std::string& path, int fd);

// The system's text for an errno value.
std::string ErrorText(int code);

// The absolute path with links and "." ".." resolved; empty when it can't be.
std::string RealPath(const std::string& path);

// True when `path` is a regular file or a block device (what may hold an NTFS volume).
bool IsFileOrBlockDevice(const std::string& path);

// True when this process may open `path` for reading (its effective user and groups).
bool IsReadable(const std::string& path);

// An environment variable; empty when unset.
std::string EnvironmentValue(const char* name);

// Available physical memory in KiB (MemAvailable); empty when the system doesn't say.
std::optional<uint64_t> AvailableMemoryKb();

// Starts `work` on a detached thread with the given stack size; false when it did not start.
bool StartDetachedThread(std::function<void()> work, size_t stack_size);

// Keeps the allocator from reserving address space for each thread (64 MiB a thread by default),
// so that a scan fits under a modest address-space limit (`ulimit -v`): two arenas, one under such
// a limit. Call before threads start.
void LimitAllocatorArenas();

// How many threads of `stack_size` fit in a quarter of the address-space limit (`ulimit -v`);
// UINT32_MAX without one.
uint32_t ThreadsWithinAddressSpace(size_t stack_size);

// A Windows FILETIME (100 ns steps since 1601-01-01 UTC, as NTFS keeps its times) in Unix seconds.
inline int64_t FiletimeToUnix(uint64_t filetime) {
  return static_cast<int64_t>(filetime / 10000000ULL) - 11644473600LL;
}

// "dd-mm-yyyy" of a Unix time in local time; empty when it can't be converted.
std::string LocalDateText(int64_t unix_seconds);

// ISO 8601 in UTC to the second ("2011-03-05T00:00:00Z"); empty when it can't be converted.
std::string UtcTimestampText(int64_t unix_seconds);

// This machine's host name; empty when the system doesn't say.
std::string HostName();

// Milliseconds of a monotonic clock.
uint64_t TickCountMs();

// True when the block device behind `device` (e.g. "/dev/sdb1") is removable or attached by USB;
// false when it is fixed or can't be told.
bool IsRemovableBlockDevice(const std::string& device);

}  // namespace tessivar
