#include "settings/window_state.h"

#include <sstream>

#include "platform/system.h"
#include "settings/ini_reader.h"

namespace tessivar {
namespace {

// The widest column anyone could want; anything beyond is no width of ours.
constexpr int kWidestColumn = 10000;
// Farther than any screen reaches: a place or size past it is a damaged file, and would overflow
// the window's own arithmetic.
constexpr int kFarthest = 100000;

std::vector<int> ParseWidths(const std::string& text) {
  std::vector<int> widths;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    int width = ParseIniNumber(item);
    if (width <= 0 || width > kWidestColumn) return {};  // one bad entry spoils the list
    widths.push_back(width);
  }
  return widths;
}

}  // namespace

WindowState LoadWindowState(const std::string& folder) {
  WindowState state;
  if (folder.empty()) return state;
  CIniReader ini;
  ini.setFileName(SettingsFilePath(folder, kWindowStateFileName));
  if (!ini.isFileExists()) return state;
  const char* section = kWindowStateSection;
  std::string left, top, width, height, text;
  if (ini.readValue(section, "Left", left) && ini.readValue(section, "Top", top) &&
      ini.readValue(section, "Width", width) && ini.readValue(section, "Height", height)) {
    state.left = ParseIniNumber(left);
    state.top = ParseIniNumber(top);
    state.width = ParseIniNumber(width);
    state.height = ParseIniNumber(height);
    auto near = [](int v) { return v > -kFarthest && v < kFarthest; };
    state.has_geometry = state.width > 0 && state.height > 0 && near(state.width) && near(state.height) &&
                         near(state.left) && near(state.top);
  }
  if (ini.readValue(section, "Maximized", text)) state.maximized = ParseIniNumber(text) != 0;
  if (ini.readValue(section, "ColumnWidths", text)) state.column_widths = ParseWidths(text);
  if (ini.readValue(section, "PathColumnExtra", text)) state.path_column_extra = ParseIniNumber(text);
  if (ini.readValue(section, "SortColumn", text)) state.sort_column = ParseIniNumber(text);
  if (ini.readValue(section, "SortAscending", text)) state.sort_ascending = ParseIniNumber(text) != 0;
  return state;
}

bool SaveWindowState(const std::string& folder, const WindowState& state) {
  if (folder.empty()) return false;
  CreateFolderTree(folder);
  CIniReader ini;
  ini.setFileName(SettingsFilePath(folder, kWindowStateFileName));
  const char* section = kWindowStateSection;
  std::string widths;
  for (int width : state.column_widths) widths += (widths.empty() ? "" : ",") + std::to_string(width);
  bool ok = true;
  for (auto [key, value] : {std::pair{"Left", std::to_string(state.left)}, {"Top", std::to_string(state.top)},
                            {"Width", std::to_string(state.width)}, {"Height", std::to_string(state.height)},
                            {"Maximized", std::string(state.maximized ? "1" : "0")}, {"ColumnWidths", widths},
                            {"PathColumnExtra", std::to_string(state.path_column_extra)},
                            {"SortColumn", std::to_string(state.sort_column)},
                            {"SortAscending", std::string(state.sort_ascending ? "1" : "0")}}) {
    ok = ini.writeValue(section, key, value) && ok;
  }
  return ok;
}

}  // namespace tessivar
