#pragma once
// The window's only door to the row store and the scan run. Every read of a row, every sort and
// every scan control goes through here, so that the window code never sees how the core keeps
// its rows.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions/stream_address.h"
#include "results/result_row.h"
#include "scan/scan_engine.h"

namespace tessivar {
class ResultList;
class ScanRun;
class NtfsImageSource;
}  // namespace tessivar

namespace tessivar::gui {

// What identifies a row across sorts and deletes: the store's id.
using RowKey = RowId;

struct RowView {
  std::array<std::string, kColumnCount> cells;
  int icon = -1;
  int64_t size = 0;        // 0 when the source could not tell
  std::string base_path;  // the file or folder carrying the stream
  RowKey key = kNoRow;
};

struct ScanCounts {
  int32_t total = 0, dangerous = 0, suspicious = 0, analysis = 0, folders = 0, files = 0;
};

// What the snapshot pane shows besides the row's own cells.
struct StreamSnapshot {
  std::vector<std::string> dump;  // the list box entries
  std::string original_name;
  std::string company;
  std::string came_from;  // "Came from: ..." for a Zone.Identifier that decodes; else empty
  // "Matched YARA rules: ..." when rules matched the stream, and the known-bad list that holds its
  // hash; else empty.
  std::string matched_rules;
};

class RowModel {
 public:
  RowModel();
  ~RowModel();

  // Starts a scan of a folder, an NTFS image file or block device, or every volume. Empty when
  // started, else the message that refuses it. `on_finished` runs on the scan's own thread.
  std::string StartScan(const std::string& location, bool whole_computer, std::function<void()> on_finished);
  void RequestStop();
  bool Running() const;
  bool Stopped() const;
  ScanStatus Status() const;
  ScanCounts Counts() const;
  std::string FinalMessage() const;
  // Why the scan could not open what the location named; empty when it could.
  std::string Refusal() const;
  // How a scan of an NTFS mount went, for the status line: "read from the volume's device",
  // why it walked instead, or empty when the location is no NTFS mount.
  std::string MethodNote() const;
  // Waits at most `ms` for a running scan to end; true when none runs any more.
  bool WaitFor(int ms);

  int Count() const;
  uint64_t ChangeCount() const;
  RowView Row(int index) const;
  // The row's position now, or -1 when it is gone.
  int IndexOf(const RowKey& key) const;

  // A header click: column 3 sorts by 7, unsortable columns do nothing. The column sorted, or -1.
  int SortByHeader(int column);
  // Sorts by `column` in the given direction (a remembered choice); false for an unsortable one.
  bool SortBy(int column, bool ascending);
  int SortColumn() const;
  bool SortAscending() const;

  StreamSnapshot Snapshot(const RowView& row);

  // The one way the window reaches a row's stream: through the source that listed it (the
  // mounted volume, or the image a scan read). Empty, with `error` set, when the row is gone.
  // The address stays usable until the next call.
  std::optional<StreamAddress> AddressOf(const RowView& row, std::string* error = nullptr);
  // The same for work on another thread that may outlive the window: `owner` keeps the source
  // alive as long as the worker holds it.
  std::optional<StreamAddress> WorkerAddressOf(const RowView& row, std::shared_ptr<const void>& owner,
                                               std::string* error = nullptr);
  // True when the row was read from an image file or device directly.
  bool InImage(const RowView& row) const;
  // Why the row's stream can never be deleted (it lies in a container); empty when it may be.
  std::string DeleteRefusal(const RowView& row) const;
  // Every row as it stands, in list order (the report's table).
  std::vector<ResultRow> AllRows() const;
  // A deleted stream's row: black on red until it is removed.
  void MarkDeleted(int index);
  // Takes the row out; the rows after it move up one. Counts() no longer counts it.
  bool RemoveRow(int index);

 private:
  ScanCounts removed_;  // the rows taken out since the scan: Counts() follows the rows
  std::shared_ptr<ResultList> list_;
  std::unique_ptr<ScanRun> run_;
  std::optional<ResultRow> held_;  // the row behind the last address, keeping its source alive
};

}  // namespace tessivar::gui
