#pragma once
// Whole-stream checks of the binary layouts the modern known-stream list accepts. Each takes the
// stream's entire content and answers true only when every byte of it belongs to the layout, so
// nothing else can ride along behind a well-formed header.

#include <cstddef>
#include <string_view>

namespace tessivar {

// Larger streams are not checked (and so never count as known).
inline constexpr size_t kResourceForkCheckLimit = 4 * 1024 * 1024;
inline constexpr size_t kPropertySetCheckLimit = 1024 * 1024;

// A Macintosh resource fork (Inside Macintosh: More Macintosh Toolbox, "Resource Manager"): the
// 16-byte header, at most the 240 reserved bytes after it, the resource data and the resource
// map, which ends the stream. The data is a run of length-prefixed resources that fills it
// exactly, and every one of them is one the map's reference lists point at.
bool IsWholeResourceFork(std::string_view content);

// A PropertySetStream ([MS-OLEPS] 2.21): its header with one or two FMTID/offset pairs, then the
// sets one after another, each with its property table inside it, the last one ending the stream.
bool IsWholePropertySet(std::string_view content);

}  // namespace tessivar
