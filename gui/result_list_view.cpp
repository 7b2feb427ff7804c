#include "gui/result_list_view.h"

#include <cstdlib>

#include <wx/control.h>
#include <wx/dcclient.h>

#include "gui/artwork.h"
#include "results/showable_text.h"

namespace tessivar::gui {
namespace {

struct ColumnSpec {
  const char* title;
  wxListColumnFormat align;
  int width;
};

constexpr ColumnSpec kColumns[kVisibleColumns] = {
    {"Stream Name", wxLIST_FORMAT_LEFT, 130},
    {"Size", wxLIST_FORMAT_RIGHT, 80},
    {"Stream Content Type", wxLIST_FORMAT_LEFT, 130},
    {"Threat Analysis Information", wxLIST_FORMAT_LEFT, 160},
    {"Base Type", wxLIST_FORMAT_LEFT, 80},
    {"File Date", wxLIST_FORMAT_LEFT, 80},
    {"Full Stream File Path", wxLIST_FORMAT_LEFT, kPathColumnWide},
};

// The two sort marks follow the content types' icons in the small image list.
constexpr int kAscendingArrow = kContentIconCount;

// A colour cell: decimal 0x00BBGGRR; empty means the list's own colours.
bool ParseColourCell(const std::string& text, wxColour& colour) {
  if (text.empty()) return false;
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (end == text.c_str()) return false;
  colour = wxColour(static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>((value >> 8) & 0xFF),
                    static_cast<unsigned char>((value >> 16) & 0xFF));
  return true;
}

}  // namespace

CEnhancedListCtrl::CEnhancedListCtrl(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, RowModel& model)
    : wxListCtrl(parent, id, pos, size, wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES),
      model_(model),
      small_icons_(16, 16, true, kContentIconCount + 2) {
  for (int i = 0; i < kVisibleColumns; ++i) AppendColumn(kColumns[i].title, kColumns[i].align, kColumns[i].width);
  for (int i = 0; i < kContentIconCount; ++i) small_icons_.Add(ContentTypeIcon(i, 16));
  small_icons_.Add(SortArrowIcon(true, 16));  // kAscendingArrow
  small_icons_.Add(SortArrowIcon(false, 16));
  SetImageList(&small_icons_, wxIMAGE_LIST_SMALL);
  SetBackgroundColour(wxColour(237, 234, 255));
  SetSortArrow(kColThreatInfo, true);  // a scan's rows come ordered by threat, dangerous first

  // With nothing selected the list's current row is still the first one, so Down alone would
  // move past it: the first Down selects the first row in sight instead.
  Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
    bool down = (e.GetKeyCode() == WXK_DOWN || e.GetKeyCode() == WXK_NUMPAD_DOWN) && e.GetModifiers() == wxMOD_NONE;
    if (!down || SelectedRow() >= 0 || GetItemCount() == 0) {
      e.Skip();
      return;
    }
    SelectRow(static_cast<int>(std::max(0L, GetTopItem())));
  });
  Bind(wxEVT_LIST_COL_END_DRAG, [this](wxListEvent& e) {
    e.Skip();
    CallAfter([this] { FitArrowTitle(); });  // the new width is set after the event
  });
  Bind(wxEVT_LIST_COL_CLICK, [this](wxListEvent& e) { OnColumnClick(e.GetColumn()); });
  Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) {
    selected_key_ = model_.Row(e.GetIndex()).key;
    if (on_selection_) on_selection_(e.GetIndex());
  });
  Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) {
    if (SelectedRow() >= 0) return;
    selected_key_ = kNoRow;
    if (on_selection_) on_selection_(-1);
  });
}

bool CEnhancedListCtrl::SyncWithStore() {
  uint64_t changes = model_.ChangeCount();
  if (changes == seen_changes_) return false;
  seen_changes_ = changes;
  long count = model_.Count();
  if (count != GetItemCount()) SetItemCount(count);
  // Only the rows on screen are asked for their cells again.
  long top = GetTopItem();
  long last = std::min(count - 1, top + GetCountPerPage() + 1);
  if (count > 0 && top >= 0 && last >= top) RefreshItems(top, last);
  return true;
}

void CEnhancedListCtrl::OnColumnClick(int column) {
  int sorted = model_.SortByHeader(column);
  if (sorted < 0) return;
  SetFocus();
  // Column 3 sorts by the hidden level column; its mark stays on the column the user clicked.
  SetSortArrow(sorted == kColThreatLevel ? kColThreatInfo : sorted, model_.SortAscending());
  RestoreSelection();
  seen_changes_ = 0;
  SyncWithStore();
  Refresh();
  if (on_sort_) on_sort_(sorted, model_.SortAscending());
}

void CEnhancedListCtrl::SetSortArrow(int column, bool ascending) {
  if (column < 0 || column >= kVisibleColumns) return;
  auto set_image = [this](int col, int image) {
    wxListItem item;
    item.SetMask(wxLIST_MASK_IMAGE);
    item.SetImage(image);
    SetColumn(col, item);
  };
  if (arrow_column_ >= 0 && arrow_column_ != column) set_image(arrow_column_, -1);
  arrow_column_ = column;
  arrow_ascending_ = ascending;
  set_image(column, ascending ? kAscendingArrow : kAscendingArrow + 1);
  FitArrowTitle();
}

void CEnhancedListCtrl::FitArrowTitle() {
  for (int column = 0; column < kVisibleColumns; ++column) {
    wxString title = kColumns[column].title;
    // The header lays out its margins (4 pixels each side), the title, 2 pixels and the arrow; a
    // title too wide for them is cut short with an ellipsis, so that the arrow stays in sight.
    int room = GetColumnWidth(column) - 8 - 2 - small_icons_.GetSize().x - 2;
    if (column == arrow_column_ && GetTextExtent(title).x > room) title = wxControl::Ellipsize(title, wxClientDC(this), wxELLIPSIZE_END, room);
    wxListItem item;
    GetColumn(column, item);
    if (item.GetText() == title) continue;
    item.SetMask(wxLIST_MASK_TEXT);
    item.SetText(title);
    SetColumn(column, item);
  }
  // The header window does not repaint itself for a changed column image.
  for (wxWindow* child : GetChildren()) child->Refresh();
}

int CEnhancedListCtrl::SelectedRow() const { return static_cast<int>(GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)); }

void CEnhancedListCtrl::SelectRow(int index) {
  SetItemState(index, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  EnsureVisible(index);
}

void CEnhancedListCtrl::RestoreSelection() {
  if (selected_key_ == kNoRow) return;
  RowKey key = selected_key_;
  int now = model_.IndexOf(key);
  int before = SelectedRow();
  if (now == before) return;
  // Moving the selection quietly: the row is the same one, so the pane stays as it is.
  auto handler = std::move(on_selection_);
  on_selection_ = nullptr;
  if (before >= 0) SetItemState(before, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  if (now >= 0) SelectRow(now);
  on_selection_ = std::move(handler);
  selected_key_ = now >= 0 ? key : RowKey();
}

void CEnhancedListCtrl::Reset() {
  selected_key_ = kNoRow;
  auto handler = std::move(on_selection_);
  on_selection_ = nullptr;
  SetItemCount(0);
  on_selection_ = std::move(handler);
  seen_changes_ = 0;
  cached_item_ = -1;
  Refresh();
}

const RowView& CEnhancedListCtrl::CachedRow(long item) const {
  uint64_t changes = model_.ChangeCount();
  if (item != cached_item_ || changes != cached_changes_) {
    cached_row_ = model_.Row(static_cast<int>(item));
    cached_item_ = item;
    cached_changes_ = changes;
  }
  return cached_row_;
}

wxString CEnhancedListCtrl::OnGetItemText(long item, long column) const {
  if (column < 0 || column >= kVisibleColumns) return {};
  // Shown as ShowableText shows it: a name can't reorder or hide itself; actions use the row.
  return wxString::FromUTF8(ShowableText(CachedRow(item).cells[static_cast<size_t>(column)]));
}

int CEnhancedListCtrl::OnGetItemColumnImage(long item, long column) const {
  return column == 0 ? CachedRow(item).icon : -1;
}

wxItemAttr* CEnhancedListCtrl::OnGetItemAttr(long item) const {
  const RowView& row = CachedRow(item);
  wxColour text, back;
  // Both colour cells must be set, else the list's own colours apply.
  if (!ParseColourCell(row.cells[kColTextColor], text) || !ParseColourCell(row.cells[kColBackColor], back)) return nullptr;
  attr_ = wxItemAttr(text, back, wxNullFont);
  return &attr_;
}

}  // namespace tessivar::gui
