#pragma once
// What the window tests share: prompts that record and answer, an event pump with a deadline,
// the demo NTFS image, and screenshots of the window.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/string.h>

#include "gui/prompts.h"

class wxWindow;

namespace tessivar::gui::test {

struct ShownMessage {
  std::string text;
  MessageIcon icon;
};

class ScriptedPrompts : public UserPrompts {
 public:
  void ShowMessage(wxWindow* owner, const wxString& text, MessageIcon icon) override;
  void CloseMessage() override;
  std::optional<wxString> PickFolder(wxWindow* owner, const wxString& title, const wxString& start) override;
  bool AskYesNo(wxWindow* owner, const wxString& text) override;
  std::optional<wxString> PickSaveFile(wxWindow* owner, const wxString& title, const wxString& proposed,
                                       const wxString& filter) override;
  std::optional<wxString> PickOpenFile(wxWindow* owner, const wxString& title, const wxString& filter) override;

  std::vector<ShownMessage> messages;
  std::vector<std::string> picker_titles;
  std::vector<std::string> folder_starts;  // where each folder picker was asked to open
  std::deque<std::optional<wxString>> folder_answers;
  std::vector<std::string> questions;
  std::deque<bool> yes_answers;  // no answer left: No
  struct FileRequest {
    std::string name;  // the proposed name, or the title of an open picker
    std::string filter;
    std::string title;  // a save picker's title
  };
  std::vector<FileRequest> file_requests;
  std::deque<std::optional<wxString>> file_answers;  // no answer left: cancelled
  // Runs while a box is "open", before it is dismissed.
  std::function<void(const ShownMessage&)> while_shown;
  // The boxes "open" now (innermost last), and the texts of those the window closed itself.
  std::vector<std::string> open_boxes;
  std::vector<std::string> closed_by_window;
};

// Handles events until `done` holds or `ms` have passed; returns `done()`.
bool PumpUntil(const std::function<bool()>& done, int ms = 20000);
void Pump(int ms);

// A small NTFS image with planted streams (made once per run), and its expected stream count.
const std::string& DemoImage();
inline constexpr int kDemoStreams = 6;
// An image whose one file carries more streams than the list shows at once.
const std::string& ManyStreamsImage();
inline constexpr int kManyStreams = 40;

// Writes the window as it shows on screen to <build>/screenshots/<name>.png, and returns it.
wxImage SaveScreenshot(wxWindow* window, const std::string& name);
// Writes what the screen shows in `area` (screen coordinates) the same way, and returns it.
wxImage SaveScreenArea(const wxRect& area, const std::string& name);

}  // namespace tessivar::gui::test
