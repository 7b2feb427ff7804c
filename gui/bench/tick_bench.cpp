// Scans one location through the window under a display (Xvfb) and reports how long the event
// loop went between two refresh ticks: the window's responsiveness while rows pour in.
// usage: tessivar-gui-bench LOCATION [SCREENSHOT.png]   (the screenshot is taken 250 ms in)

#include <chrono>
#include <cstdio>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/timer.h>

#include "gui/main_window.h"
#include "gui/prompts.h"

namespace {

// Answers every box at once and remembers the last text.
class SilentPrompts : public tessivar::gui::UserPrompts {
 public:
  void ShowMessage(wxWindow*, const wxString& text, tessivar::gui::MessageIcon) override { last = text; }
  void CloseMessage() override {}
  std::optional<wxString> PickFolder(wxWindow*, const wxString&, const wxString&) override { return std::nullopt; }
  bool AskYesNo(wxWindow*, const wxString&) override { return false; }
  std::optional<wxString> PickSaveFile(wxWindow*, const wxString&, const wxString&, const wxString&) override { return std::nullopt; }
  std::optional<wxString> PickOpenFile(wxWindow*, const wxString&, const wxString&) override { return std::nullopt; }
  wxString last;
};

class BenchApp : public wxApp {
 public:
  bool OnInit() override {
    if (argc < 2) {
      std::fprintf(stderr, "usage: tessivar-gui-bench LOCATION\n");
      return false;
    }
    wxInitAllImageHandlers();
    window_ = new tessivar::gui::CMorvandilDlg(prompts_, argv[1]);
    window_->Show();
    started_ = std::chrono::steady_clock::now();
    CallAfter([this] {
      window_->OnBnClickedOk();
      watch_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { CheckDone(); });
      watch_.Start(50);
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

  void CheckDone() {
    if (window_->scan_in_progress()) return;
    watch_.Stop();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    std::printf("rows: %d\nscan through the window: %.2f s\nrefresh interval: %d ms\nlongest gap between ticks: %.1f ms\n",
                window_->model().Count(), seconds, tessivar::gui::kRefreshIntervalMs, window_->longest_tick_gap_ms());
    std::printf("final box: %s\n", prompts_.last.utf8_string().c_str());
    window_->Destroy();
  }

  SilentPrompts prompts_;
  tessivar::gui::CMorvandilDlg* window_ = nullptr;
  wxTimer watch_;
  wxTimer shot_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace

wxIMPLEMENT_APP(BenchApp);
