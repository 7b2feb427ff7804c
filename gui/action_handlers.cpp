// The buttons that act on the selected stream (View, Save, Delete, Run, Check online) and
// Export. Each goes through the row model's address of the row and the core's action.

#include <thread>

#include "actions/delete_stream.h"
#include "actions/online_check.h"
#include "actions/report.h"
#include "actions/run_stream.h"
#include "actions/stream_copy.h"
#include "actions/viewer.h"
#include "gui/main_window.h"
#include "gui/ui_thread.h"
#include "results/showable_text.h"
#include "settings/general_options.h"
#include "settings/ini_reader.h"

namespace tessivar::gui {
namespace {

// Only one stream path of at least this length can name a stream ("/:x").
constexpr size_t kShortestStreamPath = 3;

// All text the window shows goes through ShowableText: names from a disk never reorder or hide.
wxString FromUtf8(const std::string& text) { return wxString::FromUTF8(ShowableText(text)); }

// The options as they are on disk now: a change in the options dialog applies to the next click.
GeneralOptions CurrentOptions() {
  GeneralOptions options;
  LoadGeneralOptions(SettingsFolder(), options);
  return options;
}

}  // namespace

std::optional<RowView> CMorvandilDlg::SelectedRowView() {
  int index = result_list_->SelectedRow();
  if (index < 0 || index >= model_.Count()) return std::nullopt;
  RowView row = model_.Row(index);
  if (row.cells[kColStreamPath].size() < kShortestStreamPath) return std::nullopt;
  return row;
}

std::optional<StreamAddress> CMorvandilDlg::SelectedAddress(RowView& row, const char* failure) {
  std::optional<RowView> selected = SelectedRowView();
  if (!selected) return std::nullopt;
  row = std::move(*selected);
  std::optional<StreamAddress> address = model_.AddressOf(row);
  if (!address) prompts_.ShowMessage(this, failure, MessageIcon::kError);
  return address;
}

void CMorvandilDlg::ShowFailure(const ActionResult& result) {
  if (result.status == ActionResult::kFailed) prompts_.ShowMessage(this, MessageText(result.Shown()), MessageIcon::kError);
}

void CMorvandilDlg::OnBnClickedButtonView() {
  std::optional<RowView> selected = SelectedRowView();
  if (!selected || selected->size <= 0) return;
  RowView row;
  std::optional<StreamAddress> address = SelectedAddress(row, kMsgViewCopyFailed);
  if (!address) return;
  ViewRequest request{*address, row.size, row.cells[kColContentType]};
  // The viewer starts on a thread of its own; a failure to start it comes back to the window.
  UiHandle<CMorvandilDlg> handle(this);
  ShowFailure(ViewStream(request, CurrentOptions(), *launcher_, GetRegisteredAppFromExtension,
                         [handle](const ActionResult& launched) {
                           handle.Post([launched](CMorvandilDlg& window) { window.ShowFailure(launched); });
                         }));
}

void CMorvandilDlg::OnResultListDoubleClick() { OnBnClickedButtonView(); }

void CMorvandilDlg::OnBnClickedButtonSave() {
  std::optional<RowView> selected = SelectedRowView();
  if (!selected) return;
  std::optional<wxString> target =
      prompts_.PickSaveFile(this, "Save stream as", FromUtf8(selected->cells[kColStreamName]), kAllFilesFilter);
  if (!target) return;
  RowView row;
  std::optional<StreamAddress> address = SelectedAddress(row, kMsgSaveFailed);
  if (!address) return;
  OpError error;
  if (!SaveStreamToFile(*address, target->utf8_string(), &error)) {
    prompts_.ShowMessage(this, MessageText(WithReason(kMsgSaveFailed, error.message)), MessageIcon::kError);
  }
}

void CMorvandilDlg::OnBnClickedButtonDelete() {
  if (scan_in_progress_ || deleting_index_ >= 0) return;
  RowView row;
  std::optional<StreamAddress> address = SelectedAddress(row, kMsgDeleteFailed);
  if (!address) return;
  // An image is often evidence: unlike a mounted volume, it is changed only after a Yes.
  if (model_.InImage(row) &&
      !prompts_.AskYesNo(this, "This stream lies inside an image file, which may be evidence. "
                               "\n\nDelete it from the image?")) {
    return;
  }
  ActionResult result = DeleteListedStream(*address);
  if (!result.done()) {
    ShowFailure(result);
    return;
  }
  int index = model_.IndexOf(row.key);
  model_.MarkDeleted(index);
  result_list_->SetItemState(index, 0, wxLIST_STATE_SELECTED);
  result_list_->SyncWithStore();
  result_list_->RefreshItem(index);
  // The red row stays in sight for a moment; the event loop keeps running meanwhile.
  deleting_key_ = row.key;
  deleting_index_ = index;
  delete_timer_.StartOnce(kDeletedRowShownMs);
}

void CMorvandilDlg::OnDeleteTimer() {
  // The rows may have been sorted in the meantime: the deleted one is found by its key.
  int index = model_.IndexOf(deleting_key_);
  deleting_key_ = kNoRow;
  deleting_index_ = -1;
  if (index < 0 || !model_.RemoveRow(index)) return;
  result_list_->SyncWithStore();
  result_list_->Refresh();
  DisplayRowCounts();
  buttons_[kIdExport]->Enable(model_.Count() > 0);
  if (index < model_.Count()) {
    result_list_->SelectRow(index);
    result_list_->SetFocus();
  }
}

void CMorvandilDlg::OnBnClickedButtonLaunch() {
  std::optional<RowView> selected = SelectedRowView();
  if (!selected) return;
  GeneralOptions options = CurrentOptions();
  if (RunNeedsWarning(options) && !prompts_.AskYesNo(this, kMsgRunWarning)) return;
  RowView row;
  std::optional<StreamAddress> address = SelectedAddress(row, kMsgRunCopyFailed);
  if (!address) return;
  ShowFailure(RunStreamCopy(*address, row.cells[kColStreamName], *launcher_));
}

void CMorvandilDlg::OnBnClickedButtonCheckOnline() {
  std::optional<RowView> row = SelectedRowView();
  if (!row) return;
  std::shared_ptr<const void> owner;
  std::optional<StreamAddress> address = model_.WorkerAddressOf(*row, owner);
  if (!address) {
    prompts_.ShowMessage(this, kMsgMd5Failed, MessageIcon::kError);
    return;
  }
  UiHandle<CMorvandilDlg> handle(this);
  ++online_checks_running_;
  std::thread([handle, owner, address = *address, options = CurrentOptions(), launcher = launcher_] {
    ActionResult result = OnlineThreatVerification(address, options, *launcher);
    handle.Post([result](CMorvandilDlg& window) {
      --window.online_checks_running_;
      window.ShowFailure(result);
    });
  }).detach();
}

void CMorvandilDlg::OnBnClickedButtonExport() {
  std::optional<wxString> target =
      prompts_.PickSaveFile(this, "Export report as", kDefaultReportFileName,
                            wxString("HTML files (*.html)|*.html|") + kAllFilesFilter);
  if (!target) return;
  ReportInput input;
  input.rows = model_.AllRows();
  input.location = location_->GetValue().utf8_string();
  input.scanned = scanned_->GetValue().utf8_string();
  input.elapsed = elapsed_->GetValue().utf8_string();
  ScanCounts counts = model_.Counts();
  input.total_streams = counts.total;
  input.dangerous_streams = counts.dangerous;
  input.suspicious_streams = counts.suspicious;
  input.analysis_streams = counts.analysis;
  input.date = TodayLocalDate();
  std::string path = target->utf8_string();
  // 100,000 rows make a report of tens of megabytes, half a second's work: it is written on a
  // thread of its own from the rows as they are now, and the window goes on meanwhile.
  ++exports_running_;
  export_writers_->fetch_add(1);
  UiHandle<CMorvandilDlg> handle(this);
  std::thread([handle, writers = export_writers_, input = std::move(input), path] {
    std::string why;
    bool written = ExportResultToFile(path, input, &why);
    writers->fetch_sub(1);
    handle.Post([written, why, path](CMorvandilDlg& window) { window.OnReportWritten(path, written, why); });
  }).detach();
}

void CMorvandilDlg::OnReportWritten(const std::string& path, bool written, const std::string& why) {
  --exports_running_;
  if (!written) {
    prompts_.ShowMessage(this, MessageText(ExportFailedText(why)), MessageIcon::kError);
    return;
  }
  std::string not_opened;
  if (!launcher_->OpenWithDesktop(path, &not_opened)) {
    prompts_.ShowMessage(this, MessageText(WithReason("The report was written to " + path + " but could not be opened", not_opened)),
                         MessageIcon::kError);
  }
}

}  // namespace tessivar::gui
