#pragma once
// How the user left the window: its size and place, the result list's column widths and the
// order its rows were sorted in. Kept in a file of its own in the settings folder, so that the
// two settings files stay as they are.

#include <string>
#include <vector>

namespace tessivar {

inline constexpr char kWindowStateFileName[] = "Tessivar_Window.ini";
inline constexpr char kWindowStateSection[] = "Window";

struct WindowState {
  bool has_geometry = false;  // false: the window opens at its smallest size, centred
  int left = 0, top = 0, width = 0, height = 0;
  bool maximized = false;
  std::vector<int> column_widths;  // the visible columns but the path column, as the user left them
  int path_column_extra = 0;       // what the user added to (or took from) the path column's width
  int sort_column = -1;            // -1: the user never chose one
  bool sort_ascending = true;
};

// The state in the file of `folder`; a missing file or key leaves its part at the default above.
WindowState LoadWindowState(const std::string& folder);
// False when the file can't be written.
bool SaveWindowState(const std::string& folder, const WindowState& state);

}  // namespace tessivar
