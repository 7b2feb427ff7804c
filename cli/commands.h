#pragma once
#include <string>
#include <vector>

namespace tessivar::cli {

// Exit codes: 0 done, 1 something dangerous or suspicious found, 2 refused location or bad usage.
int RunScanCommand(const std::vector<std::string>& args);

}  // namespace tessivar::cli
