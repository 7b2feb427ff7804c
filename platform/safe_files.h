#pragma once
// Whole-file reads and writes that never leave a half-written file behind: settings, reports
// and the banner either appear complete or the old file stays as it was.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tessivar {

// True when `path` is a regular file that can be opened for reading.
bool IsReadableFile(const std::string& path);

// Reads a whole regular file. False when it can't be opened or read, or holds more than
// `max_size` bytes; `content` is then untouched.
bool ReadWholeFile(const std::string& path, std::string& content, size_t max_size = SIZE_MAX);

// Reads a regular file from its start, handing each piece read to `piece` (which returns false
// to stop). False when it can't be opened (errno EINVAL: not a regular file) or read, or `piece`
// stopped.
bool ReadFileInPieces(const std::string& path, const std::function<bool(std::string_view piece)>& piece);

// Tells one state of a file from another (device, inode, size, change time); empty when there is
// no file, so a reader can tell whether what it parsed before still holds.
std::string FileStamp(const std::string& path);

// The size of a regular file, or -1.
int64_t RegularFileSize(const std::string& path);

// Writes `content` to a temporary file beside `path` and renames it over `path`. A link is followed
// and its target replaced; an existing file keeps its permission bits. False when any step fails,
// in which case the old file is unchanged and no temporary file is left.
bool ReplaceFileContents(const std::string& path, const std::string& content);

// A fresh file beside `path` (".NAME.XXXXXXXX.tmp"), created with the umask applied, never
// through a link. Returns the descriptor and its name in `temp_path`, or -1.
int CreateTemporaryBeside(const std::string& path, std::string& temp_path);

enum class CreateOnceResult { kCreated, kAlreadyThere, kFailed };

// Creates `path` with `content` only when nothing is there yet, never following a link planted at
// the name. The file appears whole or not at all.
CreateOnceResult CreateFileOnce(const std::string& path, const std::string& content);

}  // namespace tessivar
