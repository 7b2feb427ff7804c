#include "gui/ui_kit.h"
#include "gui/scan_settings_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "analysis/stream_hunt.h"

namespace tessivar::gui {

ScanSettingsDialog::ScanSettingsDialog(wxWindow* parent, UserPrompts& prompts, const std::string& folder)
    : wxDialog(parent, wxID_ANY, "Scan Settings"), prompts_(prompts), folder_(folder) {
  LoadScanOptions(folder_, options_);
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* title = new wxStaticText(this, 1076, "Scan Settings");
  title->SetFont(wxFont(wxFontInfo(wxSize(0, 20)).FaceName("Arial").Bold()));
  top->Add(title, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 12);

  auto* boxes = new wxBoxSizer(wxVERTICAL);
  subfolders_ = new wxCheckBox(this, 1013, "Recursively scan for all subfolders.");
  folders_off_ = new wxCheckBox(this, 1014, "Turn-off FOLDER scan for streams.");
  auto* note = new wxStaticText(this, 1081, " [Note: By choosing this, you are scanning for streams within Files only]");
  ignore_empty_ = new wxCheckBox(this, 1018, "Ignore Streams with ZERO size. ");
  ignore_known_ = new wxCheckBox(this, 1015,
                                 "Ignore all known data streams. (Example: Zone.Identifier, Thumbs.db:encryptable etc)");
  boxes->Add(subfolders_, 0, wxBOTTOM, 8);
  boxes->Add(folders_off_);
  boxes->Add(note, 0, wxLEFT | wxBOTTOM, 8);
  boxes->Add(ignore_empty_, 0, wxBOTTOM, 8);
  boxes->Add(ignore_known_, 0, wxBOTTOM, 8);
  // Only a volume read directly (an image, a device, a disk) shows its shadow copy stores.
  shadow_copies_ = new wxCheckBox(this, 1085, "Shadow copies: also scan the volume's earlier states (images and disks).");
  shadow_copies_->SetToolTip("Lists each shadow copy's streams that the volume no longer holds, or holds changed");
  boxes->Add(shadow_copies_, 0, wxBOTTOM, 8);
  deleted_files_ = new wxCheckBox(this, 1086, "Deleted files: also list the streams of deleted files (images and disks).");
  deleted_files_->SetToolTip("Lists the named streams of MFT records no longer in use, rated from the bytes still their own");
  boxes->Add(deleted_files_);
  top->Add(boxes, 0, wxLEFT | wxRIGHT, 24);

  // Paths typed or browsed to; Save reads them as a scan would and refuses what can't be used.
  auto* hunting = new wxFlexGridSizer(3, wxSize(8, 6));
  hunting->AddGrowableCol(1);
  auto path_field = [&](int id, const char* caption, const std::string& value, const char* tip, const char* title,
                        const char* filter) {
    hunting->Add(new wxStaticText(this, wxID_ANY, caption), 0, wxALIGN_CENTER_VERTICAL);
    auto* field = new wxTextCtrl(this, id, wxString::FromUTF8(value), wxDefaultPosition, wxSize(320, -1));
    field->SetToolTip(tip);
    hunting->Add(field, 1, wxEXPAND);
    auto* browse = new wxButton(this, wxID_ANY, "Browse...");
    browse->SetToolTip(title);
    browse->Bind(wxEVT_BUTTON, [this, field, title, filter](wxCommandEvent&) {
      std::optional<wxString> path = prompts_.PickOpenFile(this, title, wxString(filter) + kAllFilesFilter);
      if (path) field->SetValue(*path);
    });
    hunting->Add(browse, 0, wxALIGN_CENTER_VERTICAL);
    browse_.push_back(browse);
    return field;
  };
  yara_rules_ = path_field(1082, "YARA rules:", options_.YaraRules,
                           "A rules file, or a folder whose .yar and .yara files are all used", "Select a YARA rules file",
                           "YARA rules (*.yar, *.yara)|*.yar;*.yara|");
  known_bad_ = path_field(1083, "Known-bad hashes:", options_.KnownBadHashes,
                          "A list of MD5, SHA-1 or SHA-256 hashes, one a line: such streams are dangerous",
                          "Select a list of known-bad hashes", "Hash lists (*.txt, *.csv)|*.txt;*.csv|");
  known_good_ = path_field(1084, "Known-good hashes:", options_.KnownGoodHashes,
                           "A list of MD5, SHA-1 or SHA-256 hashes, one a line: such streams are known",
                           "Select a list of known-good hashes", "Hash lists (*.txt, *.csv)|*.txt;*.csv|");
  top->Add(new wxStaticLine(this), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
  top->Add(hunting, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 24);
  AddSaveCancelRow(this, top, "&Save", "Click here to save the changed settings");
  SetSizerAndFit(top);

  subfolders_->SetValue(options_.ScanSubfolders);
  folders_off_->SetValue(!options_.CheckStreamInFolder);
  ignore_empty_->SetValue(options_.IgnoreZeroSizeStreams);
  ignore_known_->SetValue(options_.IgnoreKnownStreams);
  shadow_copies_->SetValue(options_.ShadowCopies);
  deleted_files_->SetValue(options_.DeletedFiles);
  // Cancel, Esc and the close box leave the record and the file as they were.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSave(); }, wxID_OK);
}

void ScanSettingsDialog::OnSave() {
  options_.ScanSubfolders = subfolders_->GetValue();
  options_.CheckStreamInFolder = !folders_off_->GetValue();
  options_.IgnoreZeroSizeStreams = ignore_empty_->GetValue();
  options_.IgnoreKnownStreams = ignore_known_->GetValue();
  options_.ShadowCopies = shadow_copies_->GetValue();
  options_.DeletedFiles = deleted_files_->GetValue();
  options_.YaraRules = yara_rules_->GetValue().utf8_string();
  options_.KnownBadHashes = known_bad_->GetValue().utf8_string();
  options_.KnownGoodHashes = known_good_->GetValue().utf8_string();
  // Read now as a scan will read them: a path that can't be used is said here, with the reason,
  // and the dialog stays open to mend it.
  const ScanOptions& o = options_;
  if (!o.YaraRules.empty() || !o.KnownBadHashes.empty() || !o.KnownGoodHashes.empty()) {
    auto one = [](const std::string& path) { return path.empty() ? std::vector<std::string>{} : std::vector{path}; };
    std::string error;
    if (!LoadHunt(o, one(o.YaraRules), one(o.KnownBadHashes), one(o.KnownGoodHashes), &error)) {
      prompts_.ShowMessage(this, MessageText(kHuntRefused + error), MessageIcon::kError);
      return;
    }
  }
  if (!SaveScanOptions(folder_, options_)) {
    prompts_.ShowMessage(this, wxString::Format(kSettingsSaveFailed, wxString::FromUTF8(folder_)), MessageIcon::kError);
  }
  if (IsModal()) EndModal(wxID_OK);
}

}  // namespace tessivar::gui
