// The desktop's real message boxes: each carries its icon, and a refusal to close that the end
// of the scan overtakes goes away with it.

#include <gtest/gtest.h>

#include <functional>

#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/statbmp.h>
#include <wx/modalhook.h>
#include <wx/timer.h>

#include "gui/main_window.h"
#include "gui/prompts.h"
#include "gui_test_support.h"

namespace tessivar::gui::test {
namespace {

// The innermost message box up now, if any (only that one may be ended).
wxGenericMessageDialog* OpenBox() {
  wxGenericMessageDialog* innermost = nullptr;
  for (wxWindow* w : wxTopLevelWindows) {
    auto* box = wxDynamicCast(w, wxGenericMessageDialog);
    if (box && box->IsShown() && box->IsModal()) innermost = box;
  }
  return innermost;
}

// Every 100 ms, hands the box that is up (and how many ticks it has been up) to `look`.
class BoxWatcher {
 public:
  explicit BoxWatcher(std::function<void(wxGenericMessageDialog&, int)> look) : look_(std::move(look)) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      wxGenericMessageDialog* box = OpenBox();
      if (box != last_) ticks_ = 0;
      last_ = box;
      if (box) look_(*box, ++ticks_);
    });
    timer_.Start(100);
  }

 private:
  std::function<void(wxGenericMessageDialog&, int)> look_;
  wxTimer timer_;
  wxGenericMessageDialog* last_ = nullptr;
  int ticks_ = 0;
};

// The text of every message box as it opens, however briefly it stays.
class OpenedBoxes : public wxModalDialogHook {
 public:
  OpenedBoxes() { Register(); }
  ~OpenedBoxes() override { Unregister(); }
  std::vector<std::string> texts;

 protected:
  int Enter(wxDialog* dialog) override {
    // The generic box's ShowModal and the dialog's beneath it both announce the same opening.
    auto* box = wxDynamicCast(dialog, wxGenericMessageDialog);
    if (box && box != last_) texts.push_back(box->GetMessage().utf8_string());
    last_ = box;
    return wxID_NONE;
  }
  void Exit(wxDialog*) override {}

 private:
  wxDialog* last_ = nullptr;
};

bool HasIcon(wxWindow& box) {
  for (wxWindow* child : box.GetChildren()) {
    auto* picture = wxDynamicCast(child, wxStaticBitmap);
    if (picture && picture->GetBitmap().IsOk() && picture->GetBitmap().GetWidth() >= 32) return true;
  }
  return false;
}

// Pixels of the icon's colour in the picture of the box.
int PixelsLike(const wxImage& image, const std::function<bool(int, int, int)>& colour) {
  int count = 0;
  for (int y = 0; y < image.GetHeight(); ++y) {
    for (int x = 0; x < image.GetWidth(); ++x) {
      if (colour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y))) ++count;
    }
  }
  return count;
}

struct BoxKind {
  const char* name;
  MessageIcon icon;
  std::function<bool(int, int, int)> colour;
};

// Each kind on a screen of its own (see CMakeLists.txt): a box mapped first is painted in time.
void ShowsItsIcon(const BoxKind& kind) {
  DesktopPrompts prompts;
  bool had_icon = false;
  int coloured = 0;
  BoxWatcher watcher([&](wxGenericMessageDialog& box, int ticks) {
    if (ticks < 6) return;  // mapped and painted
    had_icon = HasIcon(box);
    wxRect area(box.ClientToScreen(wxPoint(0, 0)), box.GetClientSize());
    coloured = PixelsLike(SaveScreenArea(area, kind.name), kind.colour);
    box.EndModal(wxID_OK);
  });
  prompts.ShowMessage(nullptr, "Failed to save the stream file. Make sure you have write access to the selected "
                               "folder. (Read-only file system)", kind.icon);
  EXPECT_TRUE(had_icon);
  EXPECT_GT(coloured, 100) << "no icon in sight";
}

TEST(MessageBoxScreen, ErrorBoxCarriesTheErrorIcon) {
  ShowsItsIcon({"message_error", MessageIcon::kError, [](int r, int g, int b) { return r > 170 && g < 80 && b < 80; }});
}

TEST(MessageBoxScreen, InformationBoxCarriesTheInformationIcon) {
  ShowsItsIcon({"message_information", MessageIcon::kInformation,
                [](int r, int g, int b) { return b > 160 && r < 80 && g < 130; }});
}

TEST(MessageBoxes, RefusalToCloseGoesWithTheScan) {
  DesktopPrompts prompts;
  auto* window = new CMorvandilDlg(prompts);
  window->Show();
  Pump(100);
  OpenedBoxes opened;
  bool stale = false;
  BoxWatcher watcher([&](wxGenericMessageDialog& box, int ticks) {
    // Only the final box is answered here: the refusal must go by itself (after 5 s it counts
    // as left behind, and goes so that the test ends).
    if (box.GetMessage().StartsWith("Scanning is completed")) {
      box.EndModal(wxID_OK);
    } else if (ticks > 50) {
      stale = true;
      box.EndModal(wxID_OK);
    }
  });
  window->location()->SetValue(DemoImage());
  window->OnBnClickedOk();
  // The scan's end reaches the window only through the event loop, which first runs inside the
  // refusal's box.
  EXPECT_FALSE(window->Close());
  ASSERT_TRUE(PumpUntil([&] { return !window->scan_in_progress() && !OpenBox(); }, 20000));
  const std::vector<std::string>& seen = opened.texts;
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "Scanning is in progress...Please stop the scan to close the application");
  EXPECT_EQ(seen[1].rfind("Scanning is completed", 0), 0u);
  EXPECT_FALSE(stale);
  window->Destroy();
  Pump(50);
}

}  // namespace
}  // namespace tessivar::gui::test
