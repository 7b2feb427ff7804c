// Pictures of the window for a person to look at, each on a screen of its own (see
// CMakeLists.txt): at its smallest size and grown (on a larger screen), both after a scan with a
// row selected.

#include <gtest/gtest.h>

#include "gui/main_window.h"
#include "gui_test_support.h"

namespace tessivar::gui::test {
namespace {

void ScanAndSelect(CMorvandilDlg& window) {
  window.location()->SetValue(DemoImage());
  window.OnBnClickedOk();
  ASSERT_TRUE(PumpUntil([&] { return !window.scan_in_progress(); }));
  window.result_list().SelectRow(2);
  Pump(100);
}

TEST(WindowScreen, SmallestSizeAfterAScan) {
  ScriptedPrompts prompts;
  auto* window = new CMorvandilDlg(prompts);
  window->Show();
  ScanAndSelect(*window);
  SaveScreenshot(window, "window_default");
  window->Destroy();
  Pump(50);
}

TEST(WindowScreen, GrownAfterAScan) {
  ScriptedPrompts prompts;
  auto* window = new CMorvandilDlg(prompts);
  window->SetClientSize(window->smallest_client_size() + wxSize(380, 220));
  window->Move(0, 0);
  window->Show();
  ScanAndSelect(*window);
  SaveScreenshot(window, "window_grown");
  window->Destroy();
  Pump(50);
}

}  // namespace
}  // namespace tessivar::gui::test
