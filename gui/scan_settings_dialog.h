#pragma once
// "Scan Settings": how far a scan reaches and which streams it leaves out, saved into the scan
// settings file of the settings folder.

#include <string>

#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

#include "gui/prompts.h"
#include "settings/scan_options.h"

namespace tessivar::gui {

// Shown when a settings file can't be written; %s is the settings folder.
inline constexpr char kSettingsSaveFailed[] =
    "Failed to save scan settings to following folder\n%s\n\nMake sure you have write access to this folder.";

// Save refuses rules or hash lists that can't be used; the loader's reason follows.
inline constexpr char kHuntRefused[] = "The YARA rules or hash lists can't be used, so nothing was saved:\n";

class ScanSettingsDialog : public wxDialog {
 public:
  // Opens with the record of `folder`'s settings file (the defaults when there is none).
  ScanSettingsDialog(wxWindow* parent, UserPrompts& prompts, const std::string& folder);

  // Save (also Enter): the boxes into the record and the file; closes with OK even when the file
  // could not be written, after saying so. Rules or hash lists that can't be used are said and
  // nothing is saved; the dialog stays open.
  void OnSave();

  const ScanOptions& options() const { return options_; }
  wxCheckBox* subfolders() { return subfolders_; }
  wxCheckBox* folders_off() { return folders_off_; }  // checked: folders' own streams are not searched
  wxCheckBox* ignore_empty() { return ignore_empty_; }
  wxCheckBox* ignore_known() { return ignore_known_; }
  wxCheckBox* shadow_copies() { return shadow_copies_; }
  wxCheckBox* deleted_files() { return deleted_files_; }
  // Hunting: the YARA rules file or folder and the two hash lists the window's scans use.
  wxTextCtrl* yara_rules() { return yara_rules_; }
  wxTextCtrl* known_bad() { return known_bad_; }
  wxTextCtrl* known_good() { return known_good_; }
  // The Browse buttons of the three fields, in their order.
  const std::vector<wxButton*>& browse_buttons() const { return browse_; }

 private:
  UserPrompts& prompts_;
  std::string folder_;
  ScanOptions options_;
  wxCheckBox* subfolders_ = nullptr;
  wxCheckBox* folders_off_ = nullptr;
  wxCheckBox* ignore_empty_ = nullptr;
  wxCheckBox* ignore_known_ = nullptr;
  wxCheckBox* shadow_copies_ = nullptr;
  wxCheckBox* deleted_files_ = nullptr;
  wxTextCtrl* yara_rules_ = nullptr;
  wxTextCtrl* known_bad_ = nullptr;
  wxTextCtrl* known_good_ = nullptr;
  std::vector<wxButton*> browse_;
};

}  // namespace tessivar::gui
