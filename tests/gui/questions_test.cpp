// The window's real Yes/No questions, dismissed as a user would without answering: Esc and the
// close button must both mean No, and No is where the box starts.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/timer.h>

#include "gui/main_window.h"
#include "gui/prompts.h"
#include "gui_test_support.h"

namespace tessivar::gui::test {
namespace {

namespace fs = std::filesystem;

// Puts the window's real modal questions on screen, dismisses them unanswered and checks that
// nothing came of it. A question blocks its caller in an event loop of its own, so a
// QuestionDismisser made beforehand ends it from a timer inside that loop. The launcher starts
// nothing and only counts, so a Yes taken by mistake shows up as a number. Each case scans its own
// copy of the demo image and selects a dangerous row before asking.
class CountingLauncher : public Launcher {
 public:
  bool Spawn(const std::vector<std::string>&, std::string* = nullptr) override { return ++started, true; }
  bool OpenWithDesktop(const std::string&, std::string* = nullptr) override { return ++started, true; }
  std::atomic<int> started{0};
};

enum class Dismissal { kEscape, kCloseButton };

// Waits for the question to be painted, notes its default button and text, then dismisses it.
class QuestionDismisser {
 public:
  explicit QuestionDismisser(Dismissal how) : how_(how) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Look(); });
    timer_.Start(100);
  }
  int default_button = wxID_NONE;
  std::string text;

 private:
  void Look() {
    for (wxWindow* w : wxTopLevelWindows) {
      auto* box = wxDynamicCast(w, wxGenericMessageDialog);
      if (!box || !box->IsShown() || !box->IsModal()) continue;
      // Acts on the third tick that finds a box, about 300 ms after it opens. The count is never
      // reset, so a later box would be dismissed at first sight.
      if (++ticks_ < 3) return;
      text = box->GetMessage().utf8_string();
      if (wxWindow* item = box->GetDefaultItem()) default_button = item->GetId();
      if (how_ == Dismissal::kEscape) {
        // Handed straight to the box, so the test doesn't depend on which window has the keyboard
        // focus.
        wxKeyEvent escape(wxEVT_CHAR_HOOK);
        escape.m_keyCode = WXK_ESCAPE;
        escape.SetEventObject(box);
        box->GetEventHandler()->ProcessEvent(escape);
      } else {
        box->Close();
      }
      return;
    }
  }
  Dismissal how_;
  wxTimer timer_;
  int ticks_ = 0;
};

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Question {
  const char* name;
  void (CMorvandilDlg::*ask)();
  const char* text_start;
};

class WindowQuestions : public testing::TestWithParam<std::tuple<Question, Dismissal>> {};

TEST_P(WindowQuestions, DismissedWithoutAnAnswerMeansNo) {
  auto [question, how] = GetParam();
  fs::path scratch = fs::temp_directory_path() / ("tessivar-questions-" + std::to_string(getpid()));
  fs::create_directories(scratch);
  fs::path image = scratch / "demo.img";
  // A copy, so that a deletion carried out by mistake can't spoil the image the other tests share.
  fs::copy_file(DemoImage(), image, fs::copy_options::overwrite_existing);

  DesktopPrompts prompts;
  CountingLauncher launcher;
  auto* window = new CMorvandilDlg(prompts);
  window->set_launcher(launcher);
  window->Show();
  window->location()->SetValue(image.string());
  // The final box of the scan is answered OK by the same watcher (its only button).
  {
    // The braces end this watcher before the question is asked; its timer would otherwise send Esc
    // to that box too, even in the close button cases.
    QuestionDismisser final_box(Dismissal::kEscape);
    window->OnBnClickedOk();
    ASSERT_TRUE(PumpUntil([&] { return !window->scan_in_progress(); }));
  }
  int dangerous = -1;
  for (int i = 0; i < window->model().Count() && dangerous < 0; ++i) {
    if (window->model().Row(i).cells[kColThreatLevel] == "A-Dangerous") dangerous = i;
  }
  ASSERT_GE(dangerous, 0);
  window->result_list().SelectRow(dangerous);
  Pump(20);
  int rows = window->model().Count();
  std::string before = ReadWhole(image);

  // Must exist before the handler is called, which returns only once the box is gone.
  QuestionDismisser dismisser(how);
  (window->*question.ask)();
  Pump(100);

  EXPECT_EQ(dismisser.text.rfind(question.text_start, 0), 0u) << dismisser.text;
  EXPECT_EQ(dismisser.default_button, wxID_NO);
  EXPECT_FALSE(window->deletion_pending());
  EXPECT_EQ(window->model().Count(), rows);
  EXPECT_EQ(launcher.started, 0) << "a copy was launched";
  // Compared inside EXPECT_TRUE so that a failure doesn't print two whole images.
  EXPECT_TRUE(ReadWhole(image) == before) << "the image was changed";
  window->Destroy();
  Pump(50);
  fs::remove_all(scratch);
}

const Question kQuestions[] = {
    {"DeleteInImage", &CMorvandilDlg::OnBnClickedButtonDelete, "This stream lies inside an image file"},
    {"Run", &CMorvandilDlg::OnBnClickedButtonLaunch, "The executable you are trying to launch"},
};

// Two questions times two ways of dismissal give four tests.
INSTANTIATE_TEST_SUITE_P(EscAndClose, WindowQuestions,
                         testing::Combine(testing::ValuesIn(kQuestions),
                                          testing::Values(Dismissal::kEscape, Dismissal::kCloseButton)),
                         [](const auto& info) {
                           // Builds names such as "RunEscape"; GoogleTest needs them to be unique
                           // and without spaces.
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Dismissal::kEscape ? "Escape" : "CloseButton");
                         });

}  // namespace
}  // namespace tessivar::gui::test
