#pragma once
// The main window: location and scan control, the status area, the result list, the snapshot
// pane, the action buttons and the banner with its three links.

#include <chrono>
#include <map>
#include <vector>
#include <memory>
#include <optional>
#include <string>

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/generic/statbmpg.h>
#include <wx/listbox.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "actions/action_result.h"
#include "gui/prompts.h"
#include "platform/launcher.h"
#include "gui/result_list_view.h"
#include "gui/row_model.h"
#include "gui/ui_kit.h"

namespace tessivar::gui {

inline constexpr char kPublisherAddress[] = "www.tessivar.org";
inline constexpr char kProductPage[] = "http://www.tessivar.org/";
// Between two refreshes of the status area and the list while a scan runs.
inline constexpr int kRefreshIntervalMs = 100;
// How long a deleted stream's row stays in sight, black on red, before it goes.
inline constexpr int kDeletedRowShownMs = 400;

enum ControlId {
  kIdBrowse = 1003, kIdScanSettings = 1004, kIdResultList = 1006, kIdExport = 1007, kIdDelete = 1008,
  kIdSave = 1009, kIdView = 1010, kIdOptions = 1011, kIdCheckOnline = 1013, kIdClose = 1014,
  kIdHexList = 1018, kIdRun = 1030, kIdThreatValue = 1036, kIdAboutLink = 1085, kIdProductLink = 1086,
  kIdNewVersionLink = 1088, kIdAnimation = 1089, kIdCompleteScan = 1090, kIdLocation = 1002,
};

class CMorvandilDlg : public wxDialog {
 public:
  // `prompts` answers the message boxes and the picker; it must outlive the window.
  CMorvandilDlg(UserPrompts& prompts, const wxString& location = "");
  ~CMorvandilDlg() override;

  // Handlers, also driven directly by tests.
  void OnBnClickedOk();
  void OnBnClickedButtonBrowse();
  void OnBnClickedCompleteScan();
  void OnResultListItemChanged(int row);
  void ShowSnapshotPane(bool show);
  void ShowCameFrom(const std::string& line);
  // The rules that matched the stream, on a line under the dump; empty hides it.
  void ShowMatchedRules(const std::string& line);
  void DisplaySnapshotView(int row);
  void OnLinkNotify(int id);
  // The actions on the selected stream, and Export (action_handlers.cpp).
  void OnBnClickedButtonView();
  void OnResultListDoubleClick();
  void OnBnClickedButtonSave();
  void OnBnClickedButtonDelete();
  void OnBnClickedButtonLaunch();
  void OnBnClickedButtonCheckOnline();
  void OnBnClickedButtonExport();
  // The two settings dialogs, shown modally.
  void OnBnClickedButtonScanSettings();
  void OnBnClickedButtonOptions();
  // Sets the new-version link's text (the update check's answer).
  void AnnounceNewVersion(const wxString& text);
  // A file or folder dropped on the window becomes the location.
  void DropLocation(const wxString& path);

  bool scan_in_progress() const { return scan_in_progress_; }
  // What starts programs and opens files; the desktop's unless a test stands in. It must outlive
  // the window and any online check still running.
  void set_launcher(Launcher& launcher) { launcher_ = &launcher; }
  bool deletion_pending() const { return deleting_index_ >= 0; }
  int online_checks_running() const { return online_checks_running_; }
  RowModel& model() { return model_; }
  CEnhancedListCtrl& result_list() { return *result_list_; }
  // The longest time between two refresh ticks of the last scan, in milliseconds.
  double longest_tick_gap_ms() const { return longest_tick_gap_ms_; }

  // Controls, for tests.
  wxTextCtrl* location() { return location_; }
  wxCheckBox* complete_scan() { return complete_scan_; }
  CxShadeButton* start_button() { return start_; }
  CxShadeButton* button(int id);
  ValueLabel* status_value(int id);
  wxListBox* hex_list() { return hex_list_; }
  wxStaticText* came_from() { return came_from_; }
  wxStaticText* matched_rules() { return matched_rules_; }
  ValueLabel* threat_value() { return threat_value_; }
  wxStaticText* detail_value(int id);
  CStaticHyperLink* new_version_link() { return new_version_link_; }
  CPictureEx* animation() { return animation_; }

 private:
  void InitControls();
  void CreateBannerLinks();
  void CreateScanControls();
  void CreateStatusArea();
  void CreateSnapshotPane();
  void CreateActionButtons();
  wxPoint Du(int x, int y);
  wxSize DuSize(int w, int h);
  CxShadeButton* AddButton(int id, const wxString& label, int x, int y, int w, int h, const wxString& tooltip,
                           ButtonArt art, int margin);
  wxStaticText* AddLabel(int id, const wxString& text, int x, int y, int w, int h, long align = wxALIGN_LEFT);
  void StartUpdateCheck();
  // The lines under the dump (origin, matched rules) take the dump's last rows, each its own.
  void LayOutDumpNotes();

  std::optional<RowView> SelectedRowView();
  // The selected row and its stream's address; `failure` is shown when no source serves it.
  std::optional<StreamAddress> SelectedAddress(RowView& row, const char* failure);
  void ShowFailure(const ActionResult& result);
  void OnDeleteTimer();

  void OnRefreshTimer();
  void DisplayScanStatistics();
  void OnScanFinished();
  void OnPaint(wxPaintEvent&);
  void OnClose(wxCloseEvent& event);

  UserPrompts& prompts_;
  RowModel model_;
  bool scan_in_progress_ = false;
  wxBitmap background_;
  wxRect banner_rect_;

  wxTextCtrl* location_ = nullptr;
  wxCheckBox* complete_scan_ = nullptr;
  CxShadeButton* start_ = nullptr;
  CPictureEx* animation_ = nullptr;
  bool animation_loaded_ = false;
  CStaticHyperLink* new_version_link_ = nullptr;
  CStaticHyperLink* product_link_ = nullptr;
  CStaticHyperLink* about_link_ = nullptr;
  ValueLabel* now_scanning_ = nullptr;
  ValueLabel* scanned_ = nullptr;
  ValueLabel* elapsed_ = nullptr;
  ValueLabel* total_ = nullptr;
  ValueLabel* dangerous_ = nullptr;
  ValueLabel* suspicious_ = nullptr;
  ValueLabel* analysis_ = nullptr;
  CEnhancedListCtrl* result_list_ = nullptr;
  std::vector<wxWindow*> legend_;
  std::vector<wxWindow*> pane_;
  wxStaticBox* pane_frame_ = nullptr;
  wxListBox* hex_list_ = nullptr;
  ValueLabel* threat_value_ = nullptr;
  wxStaticText* stream_name_ = nullptr;
  wxStaticText* size_value_ = nullptr;
  wxStaticText* file_type_ = nullptr;
  wxStaticText* original_name_ = nullptr;
  wxStaticText* company_ = nullptr;
  wxStaticText* came_from_ = nullptr;  // under the dump, shown for zone records only
  wxStaticText* matched_rules_ = nullptr;  // under the dump, shown when rules matched
  wxGenericStaticBitmap* icon_ = nullptr;
  wxImageList large_icons_;
  std::map<int, CxShadeButton*> buttons_;

  Launcher* launcher_ = &SystemLauncher();
  wxTimer delete_timer_;
  RowKey deleting_key_ = kNoRow;
  int deleting_index_ = -1;
  int online_checks_running_ = 0;

  wxTimer refresh_timer_;
  std::chrono::steady_clock::time_point last_tick_;
  double longest_tick_gap_ms_ = 0;
};

}  // namespace tessivar::gui
