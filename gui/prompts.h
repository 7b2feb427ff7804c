#pragma once
// Message boxes and the folder picker, behind one interface: the window asks, and tests answer.

#include <optional>
#include <string>
#include <vector>

#include <wx/string.h>

class wxDialog;
class wxWindow;

namespace tessivar::gui {

enum class MessageIcon { kError, kInformation };

// The folder a picker opens at for `location`: the location itself when it is a folder, else the
// nearest folder above it that exists, else the home folder.
wxString FolderToStartAt(const wxString& location);

// A file chooser's filter: wx's "Label|pattern|Label|pattern" form.
inline constexpr char kAllFilesFilter[] = "All files (*)|*";

class UserPrompts {
 public:
  virtual ~UserPrompts() = default;
  // A modal box titled "Tessivar" with one OK button; returns when it is dismissed.
  virtual void ShowMessage(wxWindow* owner, const wxString& text, MessageIcon icon) = 0;
  // Closes the innermost box ShowMessage still shows (a refusal that events have overtaken); its
  // ShowMessage then returns as if OK was pressed. Nothing when no box is open.
  virtual void CloseMessage() = 0;
  // The chosen folder, or nothing when the picker was cancelled.
  virtual std::optional<wxString> PickFolder(wxWindow* owner, const wxString& title, const wxString& start) = 0;
  // A Yes/No box with the warning icon, No the default; true only for Yes (Esc and closing say No).
  virtual bool AskYesNo(wxWindow* owner, const wxString& text) = 0;
  // The file to write, with `proposed` as the name; an existing file is replaced without a question.
  virtual std::optional<wxString> PickSaveFile(wxWindow* owner, const wxString& title, const wxString& proposed,
                                               const wxString& filter) = 0;
  // An existing file to open.
  virtual std::optional<wxString> PickOpenFile(wxWindow* owner, const wxString& title, const wxString& filter) = 0;
};

// The real boxes and picker of the desktop.
class DesktopPrompts : public UserPrompts {
 public:
  void ShowMessage(wxWindow* owner, const wxString& text, MessageIcon icon) override;
  void CloseMessage() override;
  std::optional<wxString> PickFolder(wxWindow* owner, const wxString& title, const wxString& start) override;
  bool AskYesNo(wxWindow* owner, const wxString& text) override;
  std::optional<wxString> PickSaveFile(wxWindow* owner, const wxString& title, const wxString& proposed,
                                       const wxString& filter) override;
  std::optional<wxString> PickOpenFile(wxWindow* owner, const wxString& title, const wxString& filter) override;

 private:
  // The box's answer (wxID_OK, wxID_YES, wxID_NO).
  int ShowBox(wxWindow* owner, const wxString& text, long style);
  std::vector<wxDialog*> open_boxes_;  // innermost last
};

// A message for a box: its lines kept, anything from the disk in it shown as it is.
wxString MessageText(const std::string& utf8);

}  // namespace tessivar::gui
