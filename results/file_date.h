#pragma once
#include <string>

#include "platform/stream_source.h"

namespace tessivar {

// Creation date of a file or folder as "dd-mm-yyyy" in local time; empty when it can't be read.
std::string GetFileDate(StreamSource& source, const std::string& path);

}  // namespace tessivar
