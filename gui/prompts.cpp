#include "gui/prompts.h"

#include <wx/artprov.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>

#include "gui/artwork.h"
#include "results/showable_text.h"

namespace tessivar::gui {
namespace {

// GTK's own message box shows no icon any more; the generic box asks the art provider for one,
// and this one answers with the program's own pictures.
class MessageArtProvider : public wxArtProvider {
 protected:
  wxBitmap CreateBitmap(const wxArtID& id, const wxArtClient& client, const wxSize& size) override {
    if (client != wxART_MESSAGE_BOX) return wxNullBitmap;
    wxSize side = size.IsFullySpecified() ? size : wxSize(48, 48);
    if (id == wxART_ERROR) return MessageBoxIcon(MessageArt::kError, side.x).GetBitmap(side);
    if (id == wxART_INFORMATION) return MessageBoxIcon(MessageArt::kInformation, side.x).GetBitmap(side);
    if (id == wxART_WARNING) return MessageBoxIcon(MessageArt::kWarning, side.x).GetBitmap(side);
    return wxNullBitmap;
  }
};

void UseMessageArt() {
  static bool pushed = false;
  if (pushed) return;
  wxArtProvider::Push(new MessageArtProvider);
  pushed = true;
}

}  // namespace

wxString MessageText(const std::string& utf8) { return wxString::FromUTF8(ShowableLines(utf8)); }

int DesktopPrompts::ShowBox(wxWindow* owner, const wxString& text, long style) {
  UseMessageArt();
  // A question's Yes deletes or runs something: No is where the focus starts, and Esc or the
  // close button answer No. Without this, a box with no Cancel button takes Esc as its Yes.
  bool question = (style & wxYES_NO) == wxYES_NO;
  if (question) style |= wxNO_DEFAULT;
  wxGenericMessageDialog box(owner, text, "Tessivar", style);
  if (question) box.SetEscapeId(wxID_NO);
  open_boxes_.push_back(&box);
  int answer = box.ShowModal();
  open_boxes_.pop_back();
  return answer;
}

void DesktopPrompts::ShowMessage(wxWindow* owner, const wxString& text, MessageIcon icon) {
  ShowBox(owner, text, wxOK | (icon == MessageIcon::kError ? wxICON_ERROR : wxICON_INFORMATION));
}

void DesktopPrompts::CloseMessage() {
  if (!open_boxes_.empty()) open_boxes_.back()->EndModal(wxID_OK);
}

wxString FolderToStartAt(const wxString& location) {
  wxFileName folder = wxFileName::DirName(location);
  if (!location.empty() && !wxDirExists(location)) folder = wxFileName(location);  // a file: its folder
  while (folder.GetDirCount() > 0 && !wxDirExists(folder.GetPath())) folder.RemoveLastDir();
  if (!location.StartsWith("/") || !wxDirExists(folder.GetPath())) return wxGetHomeDir();
  return folder.GetPath(wxPATH_GET_VOLUME);
}

std::optional<wxString> DesktopPrompts::PickFolder(wxWindow* owner, const wxString& title, const wxString& start) {
  // The desktop's chooser opens at Recent unless it is given a folder that exists.
  wxDirDialog picker(owner, title, FolderToStartAt(start), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  if (picker.ShowModal() != wxID_OK) return std::nullopt;
  return picker.GetPath();
}

bool DesktopPrompts::AskYesNo(wxWindow* owner, const wxString& text) {
  return ShowBox(owner, text, wxYES_NO | wxICON_EXCLAMATION) == wxID_YES;
}

std::optional<wxString> DesktopPrompts::PickSaveFile(wxWindow* owner, const wxString& title, const wxString& proposed,
                                                     const wxString& filter) {
  wxFileDialog picker(owner, title, "", proposed, filter, wxFD_SAVE);
  if (picker.ShowModal() != wxID_OK) return std::nullopt;
  return picker.GetPath();
}

std::optional<wxString> DesktopPrompts::PickOpenFile(wxWindow* owner, const wxString& title, const wxString& filter) {
  wxFileDialog picker(owner, title, "", "", filter, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (picker.ShowModal() != wxID_OK) return std::nullopt;
  return picker.GetPath();
}

}  // namespace tessivar::gui
