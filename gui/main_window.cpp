#include "gui/main_window.h"

#include <cmath>

#include <wx/dcbuffer.h>
#include <wx/display.h>
#include <wx/dnd.h>
#include <wx/settings.h>
#include <wx/statline.h>
#include <wx/clipbrd.h>
#include <wx/modalhook.h>

#include "actions/snapshot_data.h"
#include "app/update_check.h"
#include "gui/about_dialog.h"
#include "gui/artwork.h"
#include "gui/options_dialog.h"
#include "gui/scan_settings_dialog.h"
#include "gui/ui_thread.h"
#include "platform/temp_folder.h"
#include "results/showable_text.h"
#include "settings/general_options.h"
#include "settings/ini_reader.h"
#include "settings/window_state.h"

namespace tessivar::gui {
namespace {

// The dialog's size in dialog units; positions below are in the same units.
constexpr int kDialogWidthDu = 677;
constexpr int kDialogHeightDu = 433;

const wxColour kDangerous(0xFF, 0x58, 0x58);
const wxColour kSuspicious(0xFF, 0xB9, 0x5B);
const wxColour kNeedAnalysis(0xF2, 0xFF, 0x78);
const wxColour kNormal(0xED, 0xEA, 0xFF);
const wxColour kIconFrame(0xBB, 0xB7, 0xB5);
const wxColour kStatusBack(0xE2, 0xDF, 0xDE);

// Controls left of this x (in dialog units) keep their place when the window grows; those right
// of it keep theirs relative to the right edge.
constexpr int kRightHalfDu = 300;
// Controls below this y (under the result list) keep their place relative to the bottom edge.
constexpr int kBelowListDu = 297;
// The share of the window's growth in height the snapshot pane takes; the list takes the rest.
constexpr double kPaneShareOfHeight = 0.35;
// What the list may give up of its height (dialog units) for a low screen.
constexpr int kListGivesUpDu = 60;
// A title bar and borders a window manager may add, in pixels.
constexpr int kFrameAllowance = 40;
constexpr int kBorderAllowance = 5;
// A desktop panel the screen's work area may not tell of (no window manager says so).
constexpr int kPanelAllowance = 32;
constexpr char kDeleteTip[] = "Delete the selected stream file";
// What Browse's image picker offers first; any file (a device under /dev) is the second choice.
constexpr char kImageFilter[] =
    "Disk images and containers (*.img, *.raw, *.dd, *.001, *.bin, *.ntfs, *.E01, *.vmdk, *.vhd, *.vhdx, *.qcow2)|"
    "*.img;*.IMG;*.raw;*.RAW;*.dd;*.DD;*.001;*.bin;*.ntfs;*.E01;*.e01;*.vmdk;*.VMDK;*.vhd;*.VHD;*.vhdx;*.VHDX;*.qcow2;*.QCOW2|";

class LocationDropTarget : public wxFileDropTarget {
 public:
  explicit LocationDropTarget(CMorvandilDlg* window) : window_(window) {}
  bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& files) override {
    if (files.empty()) return false;
    window_->DropLocation(files[0]);
    return true;
  }

 private:
  CMorvandilDlg* window_;
};

// All text the window shows goes through ShowableText: names from a disk never reorder or hide.
wxString FromUtf8(const std::string& text) { return wxString::FromUTF8(ShowableText(text)); }

// A refusal names the location it refuses, on a line of its own above it, unless it already does.
std::string WithLocation(const std::string& location, const std::string& refusal) {
  if (location.empty() || refusal.find(location) != std::string::npos) return refusal;
  return location + "\n\n" + refusal;
}

bool IsWithin(const wxWindow* inner, const wxWindow* outer) {
  for (const wxWindow* w = inner; w; w = w->GetParent()) {
    if (w == outer) return true;
  }
  return false;
}

}  // namespace

// While any modal dialog is up, the main window's tooltips would still pop up over it on hover:
// they are taken off for that time and put back after.
class TooltipsOffWhileModal : public wxModalDialogHook {
 public:
  explicit TooltipsOffWhileModal(wxWindow* window) : window_(window) { Register(); }
  ~TooltipsOffWhileModal() override { Unregister(); }

 protected:
  int Enter(wxDialog* dialog) override {
    if (dialog == window_ || depth_++ > 0) return wxID_NONE;
    for (wxWindow* child : window_->GetChildren()) {
      wxString tip = child->GetToolTipText();
      if (tip.empty()) continue;
      saved_.emplace_back(child, tip);
      child->UnsetToolTip();
    }
    return wxID_NONE;
  }
  void Exit(wxDialog* dialog) override {
    if (dialog == window_ || depth_ == 0 || --depth_ > 0) return;
    for (auto& [child, tip] : saved_) child->SetToolTip(tip);
    saved_.clear();
  }

 private:
  wxWindow* window_;
  int depth_ = 0;
  std::vector<std::pair<wxWindow*, wxString>> saved_;
};

CMorvandilDlg::CMorvandilDlg(UserPrompts& prompts, const wxString& location)
    : wxDialog(nullptr, wxID_ANY, wxString("Tessivar - ") + kMakerWebAddress, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX | wxRESIZE_BORDER),
      prompts_(prompts),
      large_icons_(48, 48, true, kContentIconCount),
      delete_timer_(this),
      dump_measure_timer_(this),
      refresh_timer_(this) {
  SetIcons(AppIcons());
  // The desktop's font as it is; the layout follows it, made smaller only where the screen could
  // not hold it.
  SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  ChooseLayoutScale();
  SetClientSize(DuSize(kDialogWidthDu, kDialogHeightDu));
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  InitControls();
  RecordAnchors();
  if (!location.empty()) location_->SetValue(location);
  SetDropTarget(new LocationDropTarget(this));
  location_->SetFocus();
  modal_hook_ = std::make_unique<TooltipsOffWhileModal>(this);
  Bind(wxEVT_PAINT, &CMorvandilDlg::OnPaint, this);
  Bind(wxEVT_CLOSE_WINDOW, &CMorvandilDlg::OnClose, this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnRefreshTimer(); }, refresh_timer_.GetId());
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnDeleteTimer(); }, delete_timer_.GetId());
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { LayOutDumpNotes(); }, dump_measure_timer_.GetId());
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedButtonView(); }, kIdView);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedButtonSave(); }, kIdSave);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedButtonDelete(); }, kIdDelete);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedButtonLaunch(); }, kIdRun);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedButtonCheckOnline(); }, kIdCheckOnline);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedButtonExport(); }, kIdExport);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedButtonScanSettings(); }, kIdScanSettings);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedButtonOptions(); }, kIdOptions);
  Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { OnResultListDoubleClick(); }, kIdResultList);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedOk(); }, wxID_OK);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnClickedButtonBrowse(); }, kIdBrowse);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); }, kIdClose);
  Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnBnClickedCompleteScan(); }, kIdCompleteScan);
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
    if (!OnShortcutKey(e.GetKeyCode(), e.GetModifiers())) e.Skip();
  });
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnBnClickedButtonView(); }, kIdView);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnBnClickedButtonSave(); }, kIdSave);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnBnClickedButtonDelete(); }, kIdDelete);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnBnClickedButtonCheckOnline(); }, kIdCheckOnline);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnCopyPath(); }, kIdCopyPath);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnBrowseFolder(); }, kIdBrowseFolder);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnBrowseImage(); }, kIdBrowseImage);
  result_list_->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, [this](wxListEvent& e) {
    ShowRowMenu(static_cast<int>(e.GetIndex()), result_list_->ScreenToClient(wxGetMousePosition()));
  });
  result_list_->Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent& e) {
    // The menu key (a right click has its own event above): the menu opens at the selected row.
    if (e.GetPosition() != wxDefaultPosition) return;
    int row = result_list_->SelectedRow();
    wxRect rect;
    if (row >= 0 && result_list_->GetItemRect(row, rect)) ShowRowMenu(row, rect.GetPosition() + wxPoint(40, rect.height));
  });
  result_list_->Bind(wxEVT_LIST_COL_END_DRAG, [this](wxListEvent& e) {
    e.Skip();
    CallAfter([this] { OnColumnResized(); });
  });
  result_list_->SetSortHandler([this](int column, bool ascending) {
    chosen_sort_column_ = column;
    chosen_sort_ascending_ = ascending;
  });
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    OnResize();
  });
  SetEscapeId(wxID_NONE);
  RestoreWindowState();
  StartUpdateCheck();
}

CMorvandilDlg::~CMorvandilDlg() {
  refresh_timer_.Stop();
  delete_timer_.Stop();
  dump_measure_timer_.Stop();
}

void CMorvandilDlg::ChooseLayoutScale() {
  layout_scale_ = 1;
  int display = wxDisplay::GetFromWindow(this);
  wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
  // The smallest window (the list may give up part of its height) with a title bar and borders.
  wxSize least = ConvertDialogToPixels(wxSize(kDialogWidthDu, kDialogHeightDu - kListGivesUpDu));
  double room = std::min(static_cast<double>(area.width - 2 * kBorderAllowance) / least.x,
                         static_cast<double>(area.height - kFrameAllowance - kPanelAllowance) / least.y);
  if (room < 1) layout_scale_ = room;
}

wxPoint CMorvandilDlg::Du(int x, int y) {
  if (layout_scale_ >= 1) return ConvertDialogToPixels(wxPoint(x, y));
  // Dialog units of the font, scaled: an average character is 4 units wide and 8 high.
  wxSize big = ConvertDialogToPixels(wxSize(4000, 8000));
  return wxPoint(static_cast<int>(std::lround(x * big.x / 1000.0 / 4 * layout_scale_)),
                 static_cast<int>(std::lround(y * big.y / 1000.0 / 8 * layout_scale_)));
}

wxSize CMorvandilDlg::DuSize(int w, int h) {
  wxPoint p = Du(w, h);
  return wxSize(p.x, p.y);
}

CxShadeButton* CMorvandilDlg::AddButton(int id, const wxString& label, int x, int y, int w, int h,
                                        const wxString& tooltip, ButtonArt art, int margin) {
  wxSize size = DuSize(w, h);
  // The desktop's font may be wider than the layout allows for: the button grows to the right to
  // hold its icon and label.
  if (!label.empty()) size.x = std::max(size.x, GetTextExtent(wxStripMenuCodes(label)).x + 16 + 2 * std::max(margin, 4) + 8);
  auto* button = new CxShadeButton(this, id, label, Du(x, y), size);
  button->SetToolTip(tooltip);
  button->SetIcons(art, margin);
  buttons_[id] = button;
  return button;
}

wxStaticText* CMorvandilDlg::AddLabel(int id, const wxString& text, int x, int y, int w, int h, long align) {
  wxPoint at = Du(x, y);
  wxSize size = DuSize(w, h);
  // The desktop's font may be wider than the one the layout was drawn for: a caption grows away
  // from its aligned edge rather than being cut.
  int need = GetTextExtent(text).x + 2;
  if (need > size.x) {
    if (align & wxALIGN_RIGHT) at.x -= need - size.x;
    size.x = need;
  }
  auto* label = new wxStaticText(this, id, text, at, size, align | wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
  label->SetForegroundColour(*wxBLACK);
  return label;
}

CxShadeButton* CMorvandilDlg::button(int id) {
  if (id == wxID_OK) return start_;
  auto it = buttons_.find(id);
  return it == buttons_.end() ? nullptr : it->second;
}

ValueLabel* CMorvandilDlg::status_value(int id) {
  switch (id) {
    case 1050: return now_scanning_;
    case 1052: return scanned_;
    case 1058: return elapsed_;
    case 1059: return total_;
    case 1026: return dangerous_;
    case 1027: return suspicious_;
    case 1028: return analysis_;
  }
  return nullptr;
}

wxStaticText* CMorvandilDlg::detail_value(int id) {
  switch (id) {
    case 1037: return stream_name_;
    case 1038: return size_value_;
    case 1039: return file_type_;
    case 1040: return original_name_;
    case 1043: return company_;
  }
  return nullptr;
}

void CMorvandilDlg::InitControls() {
  banner_rect_ = wxRect(Du(0, 0), DuSize(679, 76));
  PaintBackground();
  CreateBannerLinks();
  CreateScanControls();
  CreateStatusArea();
  result_list_ = new CEnhancedListCtrl(this, kIdResultList, Du(7, 152), DuSize(663, 145), model_);
  result_list_->SetSelectionHandler([this](int row) { OnResultListItemChanged(row); });
  CreateSnapshotPane();
  CreateActionButtons();

  for (auto id : {kIdExport, kIdDelete, kIdSave, kIdView, kIdCheckOnline}) buttons_[id]->Disable();
  threat_value_->Hide();
  icon_->Hide();
  ShowSnapshotPane(false);
}

void CMorvandilDlg::PaintBackground() {
  wxSize client = GetClientSize();
  if (background_.IsOk() && background_.GetSize() == client) return;
  wxBitmap shade = ShadeBitmap(client);
  {
    wxMemoryDC dc(shade);
    // A wider window gets a wider banner, drawn on at the same scale: its waves reach the edge.
    wxSize size(std::max(banner_rect_.width, client.x - banner_rect_.x), banner_rect_.height);
    if (!banner_.IsOk() || banner_.GetSize() != size) {
      int art_width = static_cast<int>(std::lround(static_cast<double>(kBannerWidth) * size.x / banner_rect_.width));
      banner_ = BannerBitmap(size, art_width);
    }
    dc.DrawBitmap(banner_, banner_rect_.GetPosition());
  }
  background_ = shade;
  // The links sit on the banner in its colour where they are now.
  wxImage image = background_.ConvertToImage();
  for (CStaticHyperLink* link : {new_version_link_, product_link_, about_link_}) {
    if (!link) continue;
    wxPoint p = link->GetPosition();
    if (p.x < 0 || p.y < 0 || p.x >= image.GetWidth() || p.y >= image.GetHeight()) continue;
    link->SetBackgroundColour(wxColour(image.GetRed(p.x, p.y), image.GetGreen(p.x, p.y), image.GetBlue(p.x, p.y)));
    link->Refresh();
  }
  Refresh(false);
}

void CMorvandilDlg::CreateBannerLinks() {
  wxImage banner = background_.ConvertToImage();
  auto colour_at = [&](wxPoint p) {
    return wxColour(banner.GetRed(p.x, p.y), banner.GetGreen(p.x, p.y), banner.GetBlue(p.x, p.y));
  };
  wxFont link_font = GetFont().Bold();
  new_version_link_ = new CStaticHyperLink(this, kIdNewVersionLink, "", kProductPageUrl, Du(7, 67), DuSize(257, 8), colour_at(Du(7, 67)));
  new_version_link_->SetFont(link_font);
  new_version_link_->SetLinkColour(*wxWHITE);
  new_version_link_->SetToolTip("Click here to get the New Version of Tessivar");
  new_version_link_->Hide();  // nothing shows (nor takes the focus) until there is news

  product_link_ = new CStaticHyperLink(this, kIdProductLink, kMakerWebAddress, kProductPageUrl, Du(549, 67), DuSize(93, 8), colour_at(Du(549, 67)));
  product_link_->SetFont(link_font);
  product_link_->SetLinkColour(*wxWHITE);
  product_link_->SetToolTip("Click here to get the latest version of Tessivar");
  // In a wider font the address keeps clear of About: it grows to the left.
  if (int need = product_link_->GetTextExtent(kMakerWebAddress).x + 4; need > product_link_->GetSize().x) {
    wxRect r = product_link_->GetRect();
    product_link_->SetSize(r.GetRight() + 1 - need, r.y, need, r.height);
  }

  about_link_ = new CStaticHyperLink(this, kIdAboutLink, "About", kProductPageUrl, Du(649, 67), DuSize(24, 8), colour_at(Du(649, 67)));
  about_link_->SetFont(link_font);
  about_link_->SetLinkColour(*wxWHITE);
  about_link_->SetNotifyParent([this] { OnLinkNotify(kIdAboutLink); });
}

void CMorvandilDlg::CreateScanControls() {
  new wxStaticLine(this, wxID_ANY, Du(7, 83), DuSize(1, 65), wxLI_VERTICAL);
  // The box carries its caption, so that a click on the text toggles it; at its natural size,
  // centred on the caption's row (the desktop's box is taller than the row).
  complete_scan_ = new wxCheckBox(this, kIdCompleteScan, "Perform complete computer scan", Du(33, 90));
  wxSize box = complete_scan_->GetBestSize();
  complete_scan_->SetSize(Du(33, 90).x, Du(33, 94).y - box.y / 2, box.x, box.y);
  location_ = new wxTextCtrl(this, kIdLocation, "/", Du(33, 101), DuSize(213, 12));
  location_->SetBackgroundColour(kNormal);
  AddButton(kIdBrowse, "", 252, 100, 26, 14, "Select the scan location", ButtonArt::kBrowse, -1);
  AddButton(kIdScanSettings, "", 252, 118, 27, 22, "Click here to change the ADS scan settings", ButtonArt::kScanSettings, -1);
  start_ = AddButton(wxID_OK, "&Start Scan", 32, 119, 87, 22, "Click here to start the ADS scan", ButtonArt::kStart, 8);
  start_->SetFont(GetFont().Bold().Scaled(1.1f));
  start_->SetDefault();
  animation_ = new CPictureEx(this, kIdAnimation, Du(126, 124), DuSize(121, 15));
  animation_->SetBackgroundColour(wxColour(0xF2, 0xF2, 0xFF));
  animation_->Hide();
  animation_loaded_ = animation_->LoadAnimation(ProgressAnimation(DuSize(121, 15)));
}

void CMorvandilDlg::CreateStatusArea() {
  new wxStaticBox(this, 1000, "", Du(309, 80), DuSize(361, 68));
  AddLabel(1049, "Now scanning:", 313, 88, 48, 8, wxALIGN_RIGHT);
  AddLabel(1051, "Scanned:", 313, 102, 48, 8, wxALIGN_RIGHT);
  AddLabel(1057, "Elapsed time:", 315, 116, 46, 8, wxALIGN_RIGHT);
  AddLabel(1055, "Results:", 334, 133, 27, 8, wxALIGN_RIGHT);
  auto value = [this](int id, int x, int y, int w, int h, wxAlignment align, bool sunken, const wxColour& back) {
    auto* label = new ValueLabel(this, id, Du(x, y), DuSize(w, h), align, sunken);
    label->SetColours(*wxBLACK, back);
    return label;
  };
  now_scanning_ = value(1050, 364, 88, 300, 10, wxALIGN_LEFT, true, kStatusBack);
  scanned_ = value(1052, 364, 101, 300, 11, wxALIGN_LEFT, true, kStatusBack);
  elapsed_ = value(1058, 364, 115, 300, 11, wxALIGN_LEFT, true, kStatusBack);
  total_ = value(1059, 364, 133, 73, 11, wxALIGN_CENTER_HORIZONTAL, false, kNormal);
  dangerous_ = value(1026, 440, 133, 73, 11, wxALIGN_CENTER_HORIZONTAL, false, kDangerous);
  suspicious_ = value(1027, 515, 133, 73, 11, wxALIGN_CENTER_HORIZONTAL, false, kSuspicious);
  analysis_ = value(1028, 590, 133, 73, 11, wxALIGN_CENTER_HORIZONTAL, false, kNeedAnalysis);
}

void CMorvandilDlg::CreateSnapshotPane() {
  legend_.push_back(AddLabel(1019, "Threat levels: ", 7, 301, 44, 9));
  int x = 56;
  struct Swatch { int id; int label_id; const char* text; int label_w; wxColour colour; };
  for (const Swatch& s : {Swatch{1020, 1023, "Dangerous", 37, kDangerous}, Swatch{1021, 1024, "Suspicious", 34, kSuspicious},
                          Swatch{1022, 1025, "Need analysis", 47, kNeedAnalysis}}) {
    auto* swatch = new ValueLabel(this, s.id, Du(x, 301), DuSize(12, 10), wxALIGN_LEFT, false);
    swatch->SetColours(*wxBLACK, s.colour);
    legend_.push_back(swatch);
    legend_.push_back(AddLabel(s.label_id, s.text, x + 15, 301, s.label_w, 9));
    x += s.id == 1020 ? 60 : 57;
  }
  AddLabel(1001, "Scan in:", 555, 300, 26, 10)->Hide();  // kept from the original layout, never shown

  pane_frame_ = new wxStaticBox(this, 1087, "Snapshot View", Du(6, 312), DuSize(664, 90));
  hex_list_ = new wxListBox(this, kIdHexList, Du(16, 323), DuSize(390, 72));
  hex_list_->SetFont(wxFont(wxFontInfo(GetFont().GetPointSize()).Family(wxFONTFAMILY_TELETYPE)));
  hex_list_->SetBackgroundColour(kNormal);
  auto* details = new wxStaticBox(this, 1029, "", Du(415, 319), DuSize(248, 76));
  pane_ = {pane_frame_, hex_list_, details};
  struct Caption { int id; const char* text; int x, y, w; };
  for (const Caption& c : {Caption{1031, "Threat level:", 431, 328, 47}, Caption{1032, "Stream name:", 427, 340, 51},
                           Caption{1033, "Stream file size:", 426, 350, 52}, Caption{1034, "File type:", 432, 360, 46},
                           Caption{1035, "Original name:", 431, 369, 47}, Caption{1042, "Company name:", 421, 379, 58}}) {
    pane_.push_back(AddLabel(c.id, c.text, c.x, c.y, c.w, 8, wxALIGN_RIGHT));
  }
  threat_value_ = new ValueLabel(this, kIdThreatValue, Du(488, 327), DuSize(56, 11), wxALIGN_CENTER_HORIZONTAL, false);
  threat_value_->SetColours(*wxBLACK, kNormal);
  stream_name_ = AddLabel(1037, "", 488, 340, 119, 8);
  size_value_ = AddLabel(1038, "", 488, 349, 119, 8);
  file_type_ = AddLabel(1039, "", 488, 359, 119, 8);
  original_name_ = AddLabel(1040, "", 488, 369, 119, 8);
  company_ = AddLabel(1043, "", 488, 379, 119, 8);
  came_from_ = AddLabel(1044, "", 16, 387, 390, 8);
  came_from_->Hide();
  matched_rules_ = AddLabel(1045, "", 16, 387, 390, 8);
  matched_rules_->Hide();
  icon_ = new wxGenericStaticBitmap(this, 1041, wxNullBitmap, Du(616, 330), wxSize(60, 60));
  icon_->SetBackgroundColour(kIconFrame);
  icon_->SetScaleMode(wxStaticBitmap::Scale_None);
  for (int i = 0; i < kContentIconCount; ++i) large_icons_.Add(ContentTypeIcon(i, 48));
  pane_.insert(pane_.end(), {threat_value_, stream_name_, size_value_, file_type_, original_name_, company_, icon_});
  auto* run = AddButton(kIdRun, "Run", 616, 373, 41, 17, "Click here to run this executable stream file", ButtonArt::kRun, 0);
  run->Hide();
}

void CMorvandilDlg::CreateActionButtons() {
  AddButton(kIdView, "View", 6, 411, 57, 16, "View the selected stream file in external application", ButtonArt::kView, 8);
  AddButton(kIdSave, "Save", 71, 411, 57, 16, "Save the selected stream file", ButtonArt::kSave, 8);
  AddButton(kIdDelete, "Delete", 138, 411, 57, 16, kDeleteTip, ButtonArt::kDelete, 6);
  AddButton(kIdCheckOnline, "Check online", 203, 411, 64, 16, "Verify for threat online for the selected stream file",
            ButtonArt::kCheckOnline, 0);
  AddButton(kIdExport, "Export", 433, 408, 69, 19, "Export the generated scan report to HTML file.", ButtonArt::kExport, 8);
  AddButton(kIdOptions, "Options", 519, 408, 69, 19, "Click here to change the global options", ButtonArt::kOptions, 8);
  AddButton(kIdClose, "Close", 602, 408, 69, 19, "Click here to close this application", ButtonArt::kClose, 8);
}

void CMorvandilDlg::StartUpdateCheck() {
  UpdateCheckSettings settings;
  // The server can be pointed elsewhere in the options file (a mirror, or a test server).
  GeneralOptions options;
  LoadGeneralOptions(SettingsFolder(), options);
  settings.server_url = options.UpdateServerUrl;
  UiHandle<CMorvandilDlg> handle(this);
  tessivar::StartUpdateCheck(settings, [handle](const std::string& text) {
    handle.Post([text](CMorvandilDlg& window) { window.AnnounceNewVersion(FromUtf8(text)); });
  });
}

void CMorvandilDlg::AnnounceNewVersion(const wxString& text) {
  new_version_link_->SetLabel(text);
  new_version_link_->Show(!text.empty());
  new_version_link_->Refresh();
}

void CMorvandilDlg::OnBnClickedButtonScanSettings() {
  ScanSettingsDialog dialog(this, prompts_, SettingsFolder());
  dialog.ShowModal();
}

void CMorvandilDlg::OnBnClickedButtonOptions() {
  COptionsDlg dialog(this, prompts_, SettingsFolder());
  dialog.ShowModal();
}

void CMorvandilDlg::OnLinkNotify(int id) {
  if (id != kIdAboutLink) return;
  CAboutDlg about(this);
  about.ShowModal();
}

void CMorvandilDlg::DropLocation(const wxString& path) {
  if (scan_in_progress_ || complete_scan_->IsChecked()) return;
  location_->SetValue(path);
}

void CMorvandilDlg::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.DrawBitmap(background_, 0, 0);
}

// ---- scan control ----

void CMorvandilDlg::OnBnClickedOk() {
  if (scan_in_progress_) {
    model_.RequestStop();
    start_->SetLabel("Stopping...");
    start_->Disable();
    return;
  }
  bool whole = complete_scan_->IsChecked();
  UiHandle<CMorvandilDlg> handle(this);
  std::string refusal = model_.StartScan(location_->GetValue().utf8_string(), whole, [handle] {
    handle.Post([](CMorvandilDlg& window) { window.OnScanFinished(); });
  });
  if (!refusal.empty()) {
    prompts_.ShowMessage(this, MessageText(WithLocation(location_->GetValue().utf8_string(), refusal)), MessageIcon::kError);
    return;
  }
  scan_in_progress_ = true;
  // The focus must not stay on a control about to be disabled: the keys would go nowhere.
  start_->SetFocus();
  result_list_->Reset();
  hex_list_->Clear();
  for (wxWindow* w : std::initializer_list<wxWindow*>{location_, buttons_[kIdBrowse], buttons_[kIdScanSettings],
                                                     buttons_[kIdDelete], buttons_[kIdExport], buttons_[kIdCheckOnline],
                                                     buttons_[kIdClose], buttons_[kIdOptions], complete_scan_}) {
    w->Disable();
  }
  for (ValueLabel* v : {total_, dangerous_, suspicious_, analysis_, now_scanning_, elapsed_, scanned_}) v->Show();
  ShowSnapshotPane(false);
  start_->SetLabel("Stop Scan");
  start_->SetIcons(ButtonArt::kStop, 8);
  if (animation_loaded_) {
    animation_->Show();
    animation_->Draw();
  }
  last_tick_ = std::chrono::steady_clock::now();
  longest_tick_gap_ms_ = 0;
  sorted_at_change_ = model_.ChangeCount();
  next_sort_ = {};
  refresh_timer_.Start(kRefreshIntervalMs);
}

void CMorvandilDlg::OnRefreshTimer() {
  auto now = std::chrono::steady_clock::now();
  longest_tick_gap_ms_ = std::max(longest_tick_gap_ms_, std::chrono::duration<double, std::milli>(now - last_tick_).count());
  last_tick_ = now;
  KeepRowsSorted();
  result_list_->SyncWithStore();
  DisplayScanStatistics();
}

void CMorvandilDlg::KeepRowsSorted() {
  auto now = std::chrono::steady_clock::now();
  if (model_.ChangeCount() == sorted_at_change_ || now < next_sort_ || model_.Count() < 2) return;
  int column = chosen_sort_column_ >= 0 ? chosen_sort_column_ : kColThreatLevel;
  bool ascending = chosen_sort_column_ >= 0 ? chosen_sort_ascending_ : true;
  if (!model_.SortBy(column, ascending)) return;
  sorted_at_change_ = model_.ChangeCount();
  // Sorting 100,000 rows takes tens of milliseconds: at most a fifth of the loop's time goes to it.
  auto took = std::chrono::steady_clock::now() - now;
  next_sort_ = now + 5 * took;
  result_list_->RestoreSelection();
  result_list_->Refresh();
}

void CMorvandilDlg::DisplayScanStatistics() {
  ScanStatus status = model_.Status();
  if (status.refreshes == 0) return;  // nothing refreshed yet: the previous values stay
  now_scanning_->SetValue(FromUtf8(status.now_scanning));
  scanned_->SetValue(FromUtf8(status.scanned));
  elapsed_->SetValue(FromUtf8(status.elapsed));
  total_->SetValue(FromUtf8(status.total));
  dangerous_->SetValue(FromUtf8(status.dangerous));
  suspicious_->SetValue(FromUtf8(status.suspicious));
  analysis_->SetValue(FromUtf8(status.analysis));
}

void CMorvandilDlg::DisplayRowCounts() {
  ScanCounts counts = model_.Counts();
  total_->SetValue(wxString::Format("%d total", counts.total));
  dangerous_->SetValue(wxString::Format("%d dangerous", counts.dangerous));
  suspicious_->SetValue(wxString::Format("%d suspicious", counts.suspicious));
  analysis_->SetValue(wxString::Format("%d need analysis", counts.analysis));
}

void CMorvandilDlg::OnScanFinished() {
  if (!scan_in_progress_) return;
  refresh_timer_.Stop();
  OnRefreshTimer();
  // The scan ordered the rows by threat; a sort the user chose takes over from it.
  if (chosen_sort_column_ < 0) result_list_->SetSortArrow(kColThreatInfo, true);
  ApplyChosenSort();
  result_list_->RestoreSelection();
  result_list_->Refresh();
  int rows = model_.Count();
  SetPathColumn(rows > 22 ? kPathColumnNarrow : kPathColumnWide);
  if (animation_loaded_) {
    animation_->Stop();
    animation_->Hide();
  }
  // A refusal to close still open would outlive the scan it refers to.
  if (refusal_open_) prompts_.CloseMessage();
  std::string refusal = model_.Refusal();
  std::string method = refusal.empty() ? model_.MethodNote() : std::string();
  if (!method.empty()) now_scanning_->SetValue(now_scanning_->GetValue() + " (" + FromUtf8(method) + ")");
  // What the location named could not be opened: refused as a location is, with nothing listed.
  if (!refusal.empty())
    prompts_.ShowMessage(this, MessageText(WithLocation(location_->GetValue().utf8_string(), refusal)), MessageIcon::kError);
  else prompts_.ShowMessage(this, MessageText(model_.FinalMessage()), MessageIcon::kInformation);
  start_->SetLabel("Start Scan");
  start_->SetIcons(ButtonArt::kStart, 8);
  start_->Enable();
  for (int id : {kIdScanSettings, kIdClose, kIdOptions}) buttons_[id]->Enable();
  complete_scan_->Enable();
  OnBnClickedCompleteScan();
  buttons_[kIdExport]->Enable(rows > 0);
  scan_in_progress_ = false;
  KeepKeyboardFocus();
}

void CMorvandilDlg::OnBnClickedButtonBrowse() {
  wxMenu menu;
  menu.Append(kIdBrowseFolder, "&Folder...");
  menu.Append(kIdBrowseImage, "NTFS &image file or device...");
  CxShadeButton* browse = buttons_[kIdBrowse];
  PopupMenu(&menu, browse->GetPosition() + wxPoint(0, browse->GetSize().y));
}

void CMorvandilDlg::OnBrowseFolder() {
  std::optional<wxString> folder = prompts_.PickFolder(this, "Select a Drive or Folder to scan.", location_->GetValue());
  if (folder) location_->SetValue(*folder);
}

void CMorvandilDlg::OnBrowseImage() {
  std::optional<wxString> image =
      prompts_.PickOpenFile(this, "Select an NTFS image file or device to scan.", wxString(kImageFilter) + kAllFilesFilter);
  if (image) location_->SetValue(*image);
}

void CMorvandilDlg::OnBnClickedCompleteScan() {
  bool whole = complete_scan_->IsChecked();
  location_->Enable(!whole);
  buttons_[kIdBrowse]->Enable(!whole);
}

void CMorvandilDlg::OnClose(wxCloseEvent& event) {
  if (scan_in_progress_ && event.CanVeto()) {
    event.Veto();
    if (refusal_open_) return;  // one refusal at a time
    refusal_open_ = true;
    prompts_.ShowMessage(this, "Scanning is in progress...Please stop the scan to close the application",
                         MessageIcon::kInformation);
    refusal_open_ = false;
    return;
  }
  if (scan_in_progress_) {
    model_.RequestStop();
    model_.WaitFor(5000);
  }
  for (int waited = 0; export_writers_->load() > 0 && waited < 10000; waited += 20) wxMilliSleep(20);
  SaveWindowState();
  DeleteTempFolder();
  if (animation_loaded_) {
    animation_->Stop();
    animation_->UnLoad();
  }
  refresh_timer_.Stop();
  Destroy();
}

// ---- selection and the snapshot pane ----

void CMorvandilDlg::OnResultListItemChanged(int row) {
  if (row < 0) {
    for (int id : {kIdDelete, kIdSave, kIdView, kIdCheckOnline}) buttons_[id]->Disable();
    // The pane shows the selected stream only: with none selected (a deleted one) it goes.
    if (pane_shown_) ShowSnapshotPane(false);
    threat_value_->Hide();
    icon_->Hide();
    hex_list_->Clear();
    return;
  }
  buttons_[kIdCheckOnline]->Enable();
  RowView view = model_.Row(row);
  // A stream in a container can never be deleted: said up front, not after a question.
  std::string refusal = model_.DeleteRefusal(view);
  buttons_[kIdDelete]->Enable(!scan_in_progress_ && refusal.empty());
  buttons_[kIdDelete]->SetToolTip(refusal.empty() ? wxString(kDeleteTip) : "Can't delete: " + FromUtf8(refusal));
  bool has_bytes = view.size > 0;
  buttons_[kIdSave]->Enable(has_bytes);
  buttons_[kIdView]->Enable(has_bytes);
  DisplaySnapshotView(row);
}

void CMorvandilDlg::DisplaySnapshotView(int index) {
  if (!hex_list_->IsShown()) ShowSnapshotPane(true);
  hex_list_->Clear();
  RowView row = model_.Row(index);
  threat_value_->Show();
  icon_->Show();
  if (row.icon >= 0 && row.icon < large_icons_.GetImageCount()) icon_->SetBitmap(large_icons_.GetBitmap(row.icon));
  else icon_->SetBitmap(wxNullBitmap);
  stream_name_->SetLabel(FromUtf8(row.cells[kColStreamName]));
  file_type_->SetLabel(FromUtf8(row.cells[kColContentType]));
  size_value_->SetLabel(FromUtf8(SnapshotSizeText(row.cells[kColSize])));
  const std::string& level = row.cells[kColThreatLevel];
  threat_value_->SetValue(FromUtf8(SnapshotLevelText(level)));
  wxColour back = level == "A-Dangerous" ? kDangerous
                  : level == "B-Suspicious" ? kSuspicious
                  : level == "C-Need analysis" ? kNeedAnalysis
                                               : kNormal;
  threat_value_->SetColours(*wxBLACK, back);
  StreamSnapshot snapshot = model_.Snapshot(row);
  original_name_->SetLabel(FromUtf8(snapshot.original_name));
  company_->SetLabel(FromUtf8(snapshot.company));
  buttons_[kIdRun]->Show(ShowsRunButton(row.cells[kColContentType]));
  // The dump's lines from the first: the blank entry the snapshot opens with is left out.
  wxArrayString dump;
  for (const std::string& line : snapshot.dump)
    if (!line.empty() || !dump.empty()) dump.push_back(FromUtf8(line));
  if (!dump.empty()) hex_list_->Append(dump);
  hex_list_->SetSelection(wxNOT_FOUND);
  // The notes after the dump's lines: their height decides where the dump ends.
  ShowCameFrom(snapshot.came_from);
  ShowMatchedRules(snapshot.matched_rules);
  Refresh();
}

// A download's origin takes the dump's last line, so the URL gets the dump's whole width.
void CMorvandilDlg::ShowCameFrom(const std::string& line) {
  came_from_->SetLabel(FromUtf8(line));
  came_from_->SetToolTip(FromUtf8(line));
  came_from_->Show(!line.empty());
  LayOutDumpNotes();
}

void CMorvandilDlg::ShowMatchedRules(const std::string& line) {
  matched_rules_->SetLabel(FromUtf8(line));
  matched_rules_->SetToolTip(FromUtf8(line));
  matched_rules_->Show(!line.empty());
  LayOutDumpNotes();
}

double CMorvandilDlg::DumpRowHeight() {
  // Measured on the dump itself once it shows a few lines: from the first line's start to the
  // last one's, over their count (the list draws them a pixel apart here and there).
  if (dump_row_height_ == 0 && hex_list_->GetCount() >= 3) {
    int first = -1, last = -1, last_index = -1, previous = -1;
    for (int y = 0; y < hex_list_->GetClientSize().y; ++y) {
      int at = hex_list_->HitTest(wxPoint(4, y));
      if (at >= 0 && at != previous) {
        if (first < 0) first = y;
        last = y;
        last_index = at;
      }
      previous = at;
    }
    if (first >= 0 && last_index >= 2) {
      dump_row_top_ = first;
      dump_row_height_ = static_cast<double>(last - first) / last_index;
    }
  }
  return dump_row_height_;
}

void CMorvandilDlg::LayOutDumpNotes() {
  std::vector<wxStaticText*> shown;
  for (wxStaticText* note : {came_from_, matched_rules_})
    if (note && note->IsShown()) shown.push_back(note);
  const int line = DuSize(0, 10).y;
  int height = DuSize(0, 72).y + dump_grown_ - line * static_cast<int>(shown.size());
  // With a note under it the dump ends after its last whole line, so that the note never cuts one.
  if (double row = DumpRowHeight(); row > 0 && !shown.empty()) {
    int frame = hex_list_->GetSize().y - hex_list_->GetClientSize().y;
    int whole = static_cast<int>((height - frame - dump_row_top_) / row);
    height = frame + dump_row_top_ + static_cast<int>(std::ceil(whole * row));
  } else if (!shown.empty() && hex_list_->GetCount() >= 3 && !dump_measure_timer_.IsRunning()) {
    dump_measure_timer_.StartOnce(50);  // its lines are laid out once the list has been drawn
  }
  hex_list_->SetSize(hex_list_->GetSize().x, height);
  // Each note on a line of its own right under the dump, wherever the window has put it.
  wxRect dump = hex_list_->GetRect();
  for (size_t i = 0; i < shown.size(); ++i) shown[i]->Move(dump.GetLeft(), dump.GetBottom() + 1 + line * static_cast<int>(i));
}

void CMorvandilDlg::ShowSnapshotPane(bool show) {
  if (!show) {
    ShowCameFrom({});
    ShowMatchedRules({});
  }
  pane_shown_ = show;
  for (wxWindow* w : pane_) w->Show(show);
  for (wxWindow* w : legend_) w->Show(show);
  buttons_[kIdRun]->Show(show);
  int rows = model_.Count();
  path_rule_width_ = rows > (show ? 12 : 22) ? kPathColumnNarrow : kPathColumnWide;
  FitResultList();
  // The row that opened the pane stays in sight although the list got shorter.
  int selected = result_list_->SelectedRow();
  if (show && selected >= 0) result_list_->EnsureVisible(selected);
}

void CMorvandilDlg::FitResultList() {
  wxRect list = result_list_->GetRect();
  wxRect frame = pane_frame_->GetRect();
  // Shown: the list ends above the legend; hidden: it reaches down to the frame's bottom edge.
  int height = pane_shown_ ? frame.GetTop() - list.GetTop() - DuSize(0, 15).y : frame.GetBottom() - list.GetTop();
  int width = list_base_size_.x > 0 ? list_base_size_.x + std::max(0, GetClientSize().x - base_client_.x) : list.GetWidth();
  result_list_->SetSize(list.GetLeft(), list.GetTop(), width, height);
  SetPathColumn(path_rule_width_);
}

void CMorvandilDlg::SetPathColumn(int rule_width) {
  path_rule_width_ = rule_width;
  // The room the window has grown by goes to the path column, with what the user added to it.
  int grown = base_client_.x > 0 ? std::max(0, GetClientSize().x - base_client_.x) : 0;
  int width = std::max(kPathColumnNarrow / 4, rule_width + grown + path_column_extra_);
  // The last column fills the list: no blank strip right of the paths.
  int others = 0;
  for (int column = 0; column < kVisibleColumns - 1; ++column) others += result_list_->GetColumnWidth(column);
  width = std::max(width, result_list_->GetClientSize().x - others - 2);
  if (result_list_->GetColumnWidth(6) != width) result_list_->SetPathColumnWidth(width);
}

// ---- growing, and the state kept between sessions ----

void CMorvandilDlg::RecordAnchors() {
  base_client_ = GetClientSize();
  list_base_size_ = result_list_->GetSize();
  // Shorter than the layout by part of the list's height, so that a 1366x768 screen with a panel
  // holds it; the layout stays what the window opens at where the screen has room.
  SetMinClientSize(base_client_ - wxSize(0, DuSize(0, kListGivesUpDu).y));
  int right_half = Du(kRightHalfDu, 0).x;
  int below_list = Du(0, kBelowListDu).y;
  int status_top = Du(0, 78).y;
  // The status box and its values widen with the window; the four counts share the width.
  std::map<wxWindow*, std::pair<double, double>> status_share = {  // x moved, width grown
      {now_scanning_, {0, 1}}, {scanned_, {0, 1}}, {elapsed_, {0, 1}},  {total_, {0, 0.25}},
      {dangerous_, {0.25, 0.25}}, {suspicious_, {0.5, 0.25}}, {analysis_, {0.75, 0.25}}};
  const double rest = 1 - kPaneShareOfHeight;  // what the pane leaves to the list above it
  wxRect status_box;
  for (wxWindow* child : GetChildren())
    if (child->GetId() == 1000 && child->GetRect().y >= status_top) status_box = child->GetRect();
  for (wxWindow* child : GetChildren()) {
    if (child == result_list_ || child->IsTopLevel()) continue;
    wxRect r = child->GetRect();
    Anchored a{child, r, {r.x >= right_half ? 1.0 : 0.0, r.y >= below_list ? 1.0 : 0.0}, {0, 0}};
    bool in_pane = r.y >= below_list && r.y < Du(0, 405).y;  // the legend and the pane, not the buttons
    if (in_pane) a.move.y = rest;
    if (child == pane_frame_ || child == hex_list_) {
      a.move.x = 0;
      a.grow = {1, kPaneShareOfHeight};
    } else if (child == came_from_ || child == matched_rules_) {
      a.grow.x = 1;
    } else if (auto share = status_share.find(child); share != status_share.end()) {
      a.move.x = share->second.first;
      a.grow.x = share->second.second;
    } else if (child->GetId() == 1000 && r.y >= status_top) {  // the status box
      a.move.x = 0;
      a.grow.x = 1;
    } else if (status_box.Contains(r.GetTopLeft())) {  // its captions stay by their values
      a.move.x = 0;
    }
    anchored_.push_back(a);
  }
  dump_base_height_ = DuSize(0, 72).y;
}

void CMorvandilDlg::OnResize() {
  // Nothing while still being built, nor when only the place changed.
  if (anchored_.empty() || GetClientSize() == laid_out_for_) return;
  laid_out_for_ = GetClientSize();
  wxSize grown = GetClientSize() - base_client_;
  grown.x = std::max(grown.x, 0);
  // Below the layout's height only the list gives up room: all that is under it moves up whole.
  auto share = [](int amount, double part) { return amount < 0 ? (part > 0 ? amount : 0) : static_cast<int>(amount * part); };
  dump_grown_ = std::max(0, share(grown.y, kPaneShareOfHeight));
  for (const Anchored& a : anchored_) {
    wxRect r(a.base.GetPosition() + wxPoint(share(grown.x, a.move.x), share(grown.y, a.move.y)),
             a.base.GetSize() + wxSize(share(grown.x, a.grow.x), share(std::max(grown.y, 0), a.grow.y)));
    if (a.window == hex_list_) r.height = a.window->GetSize().y;  // LayOutDumpNotes sets it
    if (a.window->GetRect() != r) a.window->SetSize(r);
  }
  LayOutDumpNotes();  // the notes follow the dump, not their first places
  FitResultList();
  PaintBackground();
}

void CMorvandilDlg::OnColumnResized() {
  int grown = std::max(0, GetClientSize().x - base_client_.x);
  path_column_extra_ = result_list_->GetColumnWidth(6) - path_rule_width_ - grown;
}

void CMorvandilDlg::ApplyChosenSort() {
  if (chosen_sort_column_ < 0 || !model_.SortBy(chosen_sort_column_, chosen_sort_ascending_)) return;
  result_list_->SetSortArrow(chosen_sort_column_ == kColThreatLevel ? kColThreatInfo : chosen_sort_column_,
                             chosen_sort_ascending_);
}

void CMorvandilDlg::RestoreWindowState() {
  WindowState state = LoadWindowState(SettingsFolder());
  if (state.column_widths.size() == kVisibleColumns - 1) {
    for (int i = 0; i < kVisibleColumns - 1; ++i) result_list_->SetColumnWidth(i, state.column_widths[static_cast<size_t>(i)]);
    result_list_->FitArrowTitle();
  }
  path_column_extra_ = std::clamp(state.path_column_extra, -kPathColumnNarrow / 2, 4 * kPathColumnWide);
  if (state.sort_column >= 0 && state.sort_column < kColumnCount) {
    chosen_sort_column_ = state.sort_column;
    chosen_sort_ascending_ = state.sort_ascending;
    ApplyChosenSort();
  }
  bool placed = false;
  if (state.has_geometry) {
    wxSize least = GetMinClientSize();
    SetClientSize(wxSize(std::max(state.width, least.x), std::max(state.height, least.y)));
    // Only where a screen still is: a monitor may have gone since.
    wxPoint at(state.left, state.top);
    if (wxDisplay::GetFromPoint(at + wxPoint(40, 10)) != wxNOT_FOUND) {
      Move(at);
      placed = true;
    }
  }
  if (!state.has_geometry) FitScreen();
  if (!placed) Centre();
  if (state.maximized) Maximize();
  OnResize();
}

void CMorvandilDlg::FitScreen() {
  int display = wxDisplay::GetFromWindow(this);
  wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
  // The frame's title bar and borders, which the window manager adds once the window is shown.
  int frame = std::max(GetSize().y - GetClientSize().y, kFrameAllowance);
  int room = area.height - frame;
  if (room < GetClientSize().y) SetClientSize(GetClientSize().x, std::max(room, GetMinClientSize().y));
}

void CMorvandilDlg::SaveWindowState() {
  WindowState state;
  state.maximized = IsMaximized();
  if (!state.maximized && !IsIconized()) {
    state.has_geometry = true;
    state.left = GetPosition().x, state.top = GetPosition().y;
    state.width = GetClientSize().x, state.height = GetClientSize().y;
  } else {
    WindowState last = LoadWindowState(SettingsFolder());  // the size to come back to from maximized
    state.has_geometry = last.has_geometry;
    state.left = last.left, state.top = last.top, state.width = last.width, state.height = last.height;
  }
  for (int i = 0; i < kVisibleColumns - 1; ++i) state.column_widths.push_back(result_list_->GetColumnWidth(i));
  state.path_column_extra = path_column_extra_;
  state.sort_column = chosen_sort_column_;
  state.sort_ascending = chosen_sort_ascending_;
  tessivar::SaveWindowState(SettingsFolder(), state);
}

void CMorvandilDlg::KeepKeyboardFocus() {
  wxWindow* focus = FindFocus();
  if (focus && IsWithin(focus, this) && focus->IsEnabled()) return;
  if (model_.Count() > 0) result_list_->SetFocus();
  else if (location_->IsEnabled()) location_->SetFocus();
  else start_->SetFocus();
}

// ---- keys and the row menu ----

bool CMorvandilDlg::OnShortcutKey(int key, int modifiers) {
  if (modifiers == wxMOD_NONE) {
    switch (key) {
      case WXK_F1: OnLinkNotify(kIdAboutLink); return true;
      // Escape closes like the close box, also while Close is disabled (and is refused then).
      case WXK_ESCAPE: Close(); return true;
      case WXK_DELETE:
      case WXK_NUMPAD_DELETE:
        // Only in the list: in the location field the key deletes text.
        if (!IsWithin(FindFocus(), result_list_)) return false;
        if (buttons_[kIdDelete]->IsEnabled()) OnBnClickedButtonDelete();
        return true;
    }
  } else if (modifiers == wxMOD_CONTROL) {
    switch (key) {
      case 'W': Close(); return true;
      case 'S':
        if (buttons_[kIdSave]->IsEnabled()) OnBnClickedButtonSave();
        return true;
      case 'E':
        if (buttons_[kIdExport]->IsEnabled()) OnBnClickedButtonExport();
        return true;
    }
  }
  return false;
}

std::unique_ptr<wxMenu> CMorvandilDlg::MakeRowMenu() {
  auto menu = std::make_unique<wxMenu>();
  menu->Append(kIdView, "&View");
  menu->Append(kIdSave, "&Save...\tCtrl+S");
  menu->Append(kIdDelete, "&Delete\tDel");
  menu->Append(kIdCheckOnline, "Check &online");
  menu->AppendSeparator();
  menu->Append(kIdCopyPath, "&Copy path");
  for (int id : {kIdView, kIdSave, kIdDelete, kIdCheckOnline}) menu->Enable(id, buttons_[id]->IsEnabled());
  menu->Enable(kIdCopyPath, SelectedRowView().has_value());
  return menu;
}

void CMorvandilDlg::ShowRowMenu(int row, wxPoint at) {
  if (row < 0 || row >= model_.Count()) return;
  if (result_list_->SelectedRow() != row) result_list_->SelectRow(row);
  std::unique_ptr<wxMenu> menu = MakeRowMenu();
  PopupMenu(menu.get(), ScreenToClient(result_list_->ClientToScreen(at)));
}

void CMorvandilDlg::OnCopyPath() {
  std::optional<RowView> row = SelectedRowView();
  if (!row || !wxTheClipboard->Open()) return;
  wxTheClipboard->SetData(new wxTextDataObject(FromUtf8(row->cells[kColStreamPath])));
  wxTheClipboard->Close();
}

}  // namespace tessivar::gui
