#pragma once
// The version resource of a PE image (EXE, DLL), read from its bytes as the system's version
// functions would: a parser of our own, every field checked against the buffer before use.

#include <optional>
#include <string>
#include <string_view>

namespace tessivar {

// One string of the version resource, UTF-8: the first entry of "\VarFileInfo\Translation"
// gives language and code page, then "\StringFileInfo\<llllcccc>\<name>" (keys compared without
// regard to letter case). Empty when the image has no version resource, no translation or no
// such string, or when anything on the way is malformed.
std::optional<std::string> ReadPeVersionString(std::string_view image, std::string_view name);

}  // namespace tessivar
