#pragma once
// The result list: a virtual report list over the row store. It asks the store for each visible
// cell, draws each row in the colours its hidden colour cells hold, and sorts by header clicks.

#include <functional>

#include <wx/imaglist.h>
#include <wx/listctrl.h>

#include "gui/row_model.h"

namespace tessivar::gui {

inline constexpr int kVisibleColumns = 7;
inline constexpr int kPathColumnWide = 330;
inline constexpr int kPathColumnNarrow = 314;

class CEnhancedListCtrl : public wxListCtrl {
 public:
  CEnhancedListCtrl(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, RowModel& model);

  // Follows the store: new row count, changed cells. Returns true when anything changed.
  bool SyncWithStore();
  // A header click on `column`: sorts, moves the sort mark and keeps the selected row selected.
  void OnColumnClick(int column);
  // The sort mark: our own arrow on the right of the column's title, on that column only. The
  // header's own mark is not used: the desktop's theme may draw none, and draws it over the
  // title of a right-aligned column.
  void SetSortArrow(int column, bool ascending);
  int sort_arrow_column() const { return arrow_column_; }
  // The titles after a column's width changed: the arrow's column cut short where both can't fit.
  void FitArrowTitle();
  bool sort_arrow_ascending() const { return arrow_ascending_; }

  int SelectedRow() const;
  void SelectRow(int index);
  // The key of the selected row, or empty.
  const RowKey& selected_key() const { return selected_key_; }
  // Selects again the row that was selected, wherever the store has put it.
  void RestoreSelection();
  // After the store was emptied: nothing selected, no rows.
  void Reset();
  void SetPathColumnWidth(int width) {
    SetColumnWidth(6, width);
    FitArrowTitle();
  }

  // Called after the selection moved to a row (index) or went away (-1).
  void SetSelectionHandler(std::function<void(int)> handler) { on_selection_ = std::move(handler); }
  // Called after a header click sorted the rows, with the column sorted and its direction.
  void SetSortHandler(std::function<void(int, bool)> handler) { on_sort_ = std::move(handler); }

  wxImageList& small_icons() { return small_icons_; }

 private:
  wxString OnGetItemText(long item, long column) const override;
  int OnGetItemColumnImage(long item, long column) const override;
  wxItemAttr* OnGetItemAttr(long item) const override;
  const RowView& CachedRow(long item) const;

  RowModel& model_;
  wxImageList small_icons_;
  int arrow_column_ = -1;
  bool arrow_ascending_ = true;
  uint64_t seen_changes_ = 0;
  RowKey selected_key_ = kNoRow;
  std::function<void(int)> on_selection_;
  std::function<void(int, bool)> on_sort_;
  mutable long cached_item_ = -1;
  mutable uint64_t cached_changes_ = 0;
  mutable RowView cached_row_;
  mutable wxItemAttr attr_;
};

}  // namespace tessivar::gui
