// Scans one location through the window under a display (Xvfb) and reports how long the event
// loop went between two refresh ticks: the window's responsiveness while rows pour in. Then it
// does what a user does next with those rows, and reports the longest stall of each step: the
// scan's end (its rows sorted by a remembered column), clicks on column headers, opening the pane
// and an export. A stall is the longest gap of a 10 ms heartbeat from the step's start until its
// result is there and 100 ms after.
// usage: tessivar-gui-bench LOCATION [SCREENSHOT.png]   (the screenshot is taken 250 ms in)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/timer.h>

#include "gui/main_window.h"
#include "gui/prompts.h"
#include "settings/ini_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Answers every box at once and remembers the last text; a save picker gets `save_to`.
class SilentPrompts : public tessivar::gui::UserPrompts {
 public:
  void ShowMessage(wxWindow*, const wxString& text, tessivar::gui::MessageIcon) override { last = text; }
  void CloseMessage() override {}
  std::optional<wxString> PickFolder(wxWindow*, const wxString&, const wxString&) override { return std::nullopt; }
  bool AskYesNo(wxWindow*, const wxString&) override { return false; }
  std::optional<wxString> PickSaveFile(wxWindow*, const wxString&, const wxString&, const wxString&) override {
    return wxString::FromUTF8(save_to);
  }
  std::optional<wxString> PickOpenFile(wxWindow*, const wxString&, const wxString&) override { return std::nullopt; }
  wxString last;
  std::string save_to;
};

// The exported report is not opened: only that the window asked for it.
class CountingLauncher : public tessivar::Launcher {
 public:
  bool Spawn(const std::vector<std::string>&, std::string*) override { return true; }
  bool OpenWithDesktop(const std::string&, std::string*) override {
    ++opened;
    return true;
  }
  int opened = 0;
};

struct Step {
  std::string name;
  std::function<void()> act;
  std::function<bool()> done;
};

class BenchApp : public wxApp {
 public:
  bool OnInit() override {
    if (argc < 2) {
      std::fprintf(stderr, "usage: tessivar-gui-bench LOCATION [SCREENSHOT.png]\n");
      return false;
    }
    // Settings of our own, so that the user's rules, lists and remembered sort play no part.
    char folder[] = "/tmp/tessivar-gui-bench.XXXXXX";
    if (!mkdtemp(folder)) return false;
    work_ = folder;
    tessivar::SetSettingsFolder(work_);
    prompts_.save_to = work_ + "/report.html";
    wxInitAllImageHandlers();
    window_ = new tessivar::gui::CMorvandilDlg(prompts_, argv[1]);
    window_->set_launcher(launcher_);
    window_->Show();
    // The sort a user chose earlier, which the scan's end applies to every row.
    window_->result_list().OnColumnClick(tessivar::kColSize);
    started_ = Clock::now();
    CallAfter([this] {
      window_->OnBnClickedOk();
      last_beat_ = Clock::now();
      beat_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Beat(); });
      beat_.Start(10);
      if (argc > 2) shot_.StartOnce(250);
    });
    shot_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Screenshot(argv[2]); });
    return true;
  }

 private:
  void Screenshot(const wxString& path) {
    // What the window shows once the list has laid out its new rows (it does so when idle).
    ProcessIdle();
    window_->Update();
    wxRect area(window_->ClientToScreen(wxPoint(0, 0)), window_->GetClientSize());
    wxBitmap shot(area.GetSize());
    wxScreenDC screen;
    wxMemoryDC memory(shot);
    memory.Blit(0, 0, area.width, area.height, &screen, area.x, area.y);
    memory.SelectObject(wxNullBitmap);
    if (!shot.ConvertToImage().SaveFile(path, wxBITMAP_TYPE_PNG)) std::fprintf(stderr, "could not write %s\n", path.utf8_string().c_str());
  }

  void Beat() {
    Clock::time_point now = Clock::now();
    double gap = MsBetween(last_beat_, now);
    last_beat_ = now;
    if (scanning_) {
      if (window_->scan_in_progress()) return;
      // The gap in which the window took the scan's end: its final sort and the list's refill.
      scanning_ = false;
      ScanDone(gap);
      return;
    }
    if (step_ >= steps_.size()) return;
    step_gap_ = std::max(step_gap_, gap);
    if (!step_done_ && steps_[step_].done()) {
      step_done_ = true;
      done_at_ = now;
    }
    if (step_done_ && MsBetween(done_at_, now) >= 100) {
      std::printf("%s: stall %.1f ms, done in %.1f ms\n", steps_[step_].name.c_str(), step_gap_,
                  MsBetween(step_started_, done_at_));
      ++step_;
      StartStep();
    }
  }

  void ScanDone(double end_gap) {
    double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    std::printf("rows: %d\nscan through the window: %.2f s\nrefresh interval: %d ms\nlongest gap between ticks: %.1f ms\n",
                window_->model().Count(), seconds, tessivar::gui::kRefreshIntervalMs, window_->longest_tick_gap_ms());
    std::printf("the scan's end, rows sorted by Size: stall %.1f ms\n", end_gap);
    std::printf("final box: %s\n", prompts_.last.utf8_string().c_str());
    auto& list = window_->result_list();
    for (auto [column, title] : std::initializer_list<std::pair<int, const char*>>{
             {tessivar::kColStreamName, "Stream Name"}, {tessivar::kColSize, "Size"}, {tessivar::kColFileDate, "File Date"},
             {tessivar::kColThreatInfo, "Threat Analysis Information"}, {tessivar::kColStreamPath, "Full Stream File Path"}}) {
      steps_.push_back({std::string("click on \"") + title + "\"", [&list, column] { list.OnColumnClick(column); },
                        [this, column] { return SortedBy(column); }});
    }
    steps_.push_back({"opening the pane", [&list] { list.SelectRow(0); },
                      [this] { return window_->hex_list()->IsShown() && window_->hex_list()->GetCount() > 0; }});
    steps_.push_back({"export", [this] { window_->OnBnClickedButtonExport(); }, [this] { return launcher_.opened > 0; }});
    StartStep();
  }

  bool SortedBy(int column) const {
    int sorted = window_->model().SortColumn();
    return sorted == column || (column == tessivar::kColThreatInfo && sorted == tessivar::kColThreatLevel);
  }

  void StartStep() {
    if (step_ >= steps_.size()) {
      beat_.Stop();
      std::printf("report: %s, %ju bytes\n", prompts_.save_to.c_str(),
                  static_cast<uintmax_t>(std::filesystem::exists(prompts_.save_to) ? std::filesystem::file_size(prompts_.save_to) : 0));
      std::fflush(stdout);
      std::filesystem::remove_all(work_);
      window_->Destroy();
      return;
    }
    step_gap_ = 0;
    step_done_ = false;
    step_started_ = Clock::now();
    last_beat_ = step_started_;
    steps_[step_].act();
  }

  SilentPrompts prompts_;
  CountingLauncher launcher_;
  std::string work_;
  tessivar::gui::CMorvandilDlg* window_ = nullptr;
  wxTimer beat_;
  wxTimer shot_;
  Clock::time_point started_;
  Clock::time_point last_beat_;
  bool scanning_ = true;
  std::vector<Step> steps_;
  size_t step_ = 0;
  double step_gap_ = 0;
  bool step_done_ = false;
  Clock::time_point step_started_, done_at_;
};

}  // namespace

wxIMPLEMENT_APP(BenchApp);
