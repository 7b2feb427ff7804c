#pragma once
// The main window: location and scan control, the status area, the result list, the snapshot
// pane, the action buttons and the banner with its three links.

#include <atomic>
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
#include <wx/menu.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "actions/action_result.h"
#include "actions/report.h"
#include "gui/prompts.h"
#include "platform/launcher.h"
#include "gui/result_list_view.h"
#include "gui/row_model.h"
#include "gui/ui_kit.h"

namespace tessivar::gui {

// Between two refreshes of the status area and the list while a scan runs.
inline constexpr int kRefreshIntervalMs = 100;
// How long a deleted stream's row stays in sight, black on red, before it goes.
inline constexpr int kDeletedRowShownMs = 400;

enum ControlId {
  kIdBrowse = 1003, kIdScanSettings = 1004, kIdResultList = 1006, kIdExport = 1007, kIdDelete = 1008,
  kIdSave = 1009, kIdView = 1010, kIdOptions = 1011, kIdCheckOnline = 1013, kIdClose = 1014,
  kIdHexList = 1018, kIdRun = 1030, kIdThreatValue = 1036, kIdAboutLink = 1085, kIdProductLink = 1086,
  kIdNewVersionLink = 1088, kIdAnimation = 1089, kIdCompleteScan = 1090, kIdLocation = 1002,
  // Menu entries of our own: the row menu's "Copy path" and the two kinds of location Browse offers.
  kIdCopyPath = 1101, kIdBrowseFolder = 1102, kIdBrowseImage = 1103,
};

class TooltipsOffWhileModal;

class CMorvandilDlg : public wxDialog {
 public:
  // `prompts` answers the message boxes and the picker; it must outlive the window.
  CMorvandilDlg(UserPrompts& prompts, const wxString& location = "");
  ~CMorvandilDlg() override;

  // Handlers, also driven directly by tests.
  void OnBnClickedOk();
  void OnBnClickedButtonBrowse();
  // The two entries of Browse's menu: a folder, or an NTFS image file or block device.
  void OnBrowseFolder();
  void OnBrowseImage();
  void OnBnClickedCompleteScan();
  void OnResultListItemChanged(int row);
  void ShowSnapshotPane(bool show);
  void ShowCameFrom(const std::string& line);
  // The rules that matched the stream, on a line under the dump; empty hides it.
  void ShowMatchedRules(const std::string& line);
  void DisplaySnapshotView(int row);
  void OnLinkNotify(int id);
  // While a scan runs, each refresh puts the rows that came or changed since the last one in the
  // order the header's arrow shows (the remembered sort, or by threat), within a time budget.
  void KeepRowsSorted();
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
  // The menu of a row (View, Save, Delete, Check online, Copy path), its entries enabled as the
  // buttons are; shown by a right click on a row and by the menu key.
  std::unique_ptr<wxMenu> MakeRowMenu();
  void OnCopyPath();
  // The window's keys: F1, Esc, Ctrl+W, Ctrl+S, Ctrl+E, and Delete in the list. True when used.
  bool OnShortcutKey(int key, int modifiers);

  bool scan_in_progress() const { return scan_in_progress_; }
  // What starts programs and opens files; the desktop's unless a test stands in. It must outlive
  // the window and any online check still running.
  void set_launcher(Launcher& launcher) { launcher_ = &launcher; }
  bool deletion_pending() const { return deleting_index_ >= 0; }
  int online_checks_running() const { return online_checks_running_; }
  // Exports whose report is still being written, or whose answer the window has yet to take.
  int exports_running() const { return exports_running_; }
  RowModel& model() { return model_; }
  CEnhancedListCtrl& result_list() { return *result_list_; }
  // The longest time between two refresh ticks of the last scan, in milliseconds.
  double longest_tick_gap_ms() const { return longest_tick_gap_ms_; }
  // The client size of the window's own layout, which it opens at where the screen has room; it
  // can be made shorter, down to GetMinClientSize(), by the list's height.
  wxSize smallest_client_size() const { return base_client_; }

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
  // How the layout's dialog units turn into pixels: by the desktop's font, smaller by
  // layout_scale_ where the screen's work area can't hold the window (the text keeps its size).
  void ChooseLayoutScale();
  wxPoint Du(int x, int y);
  wxSize DuSize(int w, int h);
  CxShadeButton* AddButton(int id, const wxString& label, int x, int y, int w, int h, const wxString& tooltip,
                           ButtonArt art, int margin);
  wxStaticText* AddLabel(int id, const wxString& text, int x, int y, int w, int h, long align = wxALIGN_LEFT);
  void StartUpdateCheck();
  // The lines under the dump (origin, matched rules) take the dump's last rows, each its own.
  void LayOutDumpNotes();
  // The height of one line of the dump, and where its first line starts; 0 until measured.
  double DumpRowHeight();
  // Growing: what each control keeps when the window grows (its place relative to its edge).
  void RecordAnchors();
  void OnResize();
  // The list's height follows the pane; its width and the path column's, the window's growth.
  void FitResultList();
  void SetPathColumn(int rule_width);
  void PaintBackground();
  // The state of the last session, and the state to keep for the next one.
  void RestoreWindowState();
  // Shorter than the layout when the screen's work area can't hold it (a 1366x768 screen).
  void FitScreen();
  void SaveWindowState();
  void OnColumnResized();
  void ApplyChosenSort();
  void ShowRowMenu(int row, wxPoint at);
  // Focus on a control that takes keys, so that Esc and the shortcuts keep working.
  void KeepKeyboardFocus();

  std::optional<RowView> SelectedRowView();
  // The selected row and its stream's address; `failure` is shown when no source serves it.
  std::optional<StreamAddress> SelectedAddress(RowView& row, const char* failure);
  void ShowFailure(const ActionResult& result);
  void OnDeleteTimer();
  // Back from the thread that wrote a report: it is opened, or the failure said.
  void OnReportWritten(const std::string& path, bool written, const std::string& why);

  void OnRefreshTimer();
  void DisplayScanStatistics();
  // The results line from the rows as they are now (after a delete).
  void DisplayRowCounts();
  void OnScanFinished();
  void OnPaint(wxPaintEvent&);
  void OnClose(wxCloseEvent& event);

  // Where a control goes as the window grows: its place moves by `move` and its size grows by
  // `grow`, each a share of the growth (0: stays, 1: all of it).
  struct Anchored {
    wxWindow* window;
    wxRect base;  // at the smallest size
    wxRealPoint move, grow;
  };

  UserPrompts& prompts_;
  RowModel model_;
  bool scan_in_progress_ = false;
  bool refusal_open_ = false;  // the "Scanning is in progress..." box is up
  wxBitmap background_;
  wxBitmap banner_;
  wxSize laid_out_for_;  // the client size the controls were last placed for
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
  bool pane_shown_ = false;
  double layout_scale_ = 1;
  wxSize base_client_;
  wxSize list_base_size_;
  std::vector<Anchored> anchored_;
  int dump_base_height_ = 0;  // the dump's height at the smallest size, with no note under it
  int dump_grown_ = 0;        // what the window's growth adds to it now
  double dump_row_height_ = 0;
  int dump_row_top_ = 0;
  int path_rule_width_ = kPathColumnWide;
  int path_column_extra_ = 0;
  int chosen_sort_column_ = -1;  // the header the user last sorted by (this session or the last)
  bool chosen_sort_ascending_ = true;
  std::unique_ptr<TooltipsOffWhileModal> modal_hook_;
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
  wxTimer dump_measure_timer_;
  RowKey deleting_key_ = kNoRow;
  int deleting_index_ = -1;
  int online_checks_running_ = 0;
  int exports_running_ = 0;
  // Report writers still at work; closing waits for them, so that no report is cut off.
  std::shared_ptr<std::atomic<int>> export_writers_ = std::make_shared<std::atomic<int>>(0);

  uint64_t sorted_at_change_ = 0;  // the store's change count after the last sort while scanning
  std::chrono::steady_clock::time_point next_sort_;
  wxTimer refresh_timer_;
  std::chrono::steady_clock::time_point last_tick_;
  double longest_tick_gap_ms_ = 0;
};

}  // namespace tessivar::gui
