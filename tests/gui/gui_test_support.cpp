#include "gui_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <wx/app.h>
#include <wx/dcscreen.h>
#include <wx/dcmemory.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/window.h>

namespace tessivar::gui::test {

void ScriptedPrompts::ShowMessage(wxWindow*, const wxString& text, MessageIcon icon) {
  messages.push_back({text.utf8_string(), icon});
  open_boxes.push_back(messages.back().text);
  if (while_shown) while_shown(ShownMessage(messages.back()));
  open_boxes.pop_back();
}

void ScriptedPrompts::CloseMessage() {
  if (!open_boxes.empty()) closed_by_window.push_back(open_boxes.back());
}

std::optional<wxString> ScriptedPrompts::PickFolder(wxWindow*, const wxString& title, const wxString& start) {
  picker_titles.push_back(title.utf8_string());
  folder_starts.push_back(start.utf8_string());
  if (folder_answers.empty()) return std::nullopt;
  auto answer = folder_answers.front();
  folder_answers.pop_front();
  return answer;
}

bool ScriptedPrompts::AskYesNo(wxWindow*, const wxString& text) {
  questions.push_back(text.utf8_string());
  if (yes_answers.empty()) return false;
  bool yes = yes_answers.front();
  yes_answers.pop_front();
  return yes;
}

namespace {
std::optional<wxString> NextAnswer(std::deque<std::optional<wxString>>& answers) {
  if (answers.empty()) return std::nullopt;
  auto answer = answers.front();
  answers.pop_front();
  return answer;
}
}  // namespace

std::optional<wxString> ScriptedPrompts::PickSaveFile(wxWindow*, const wxString& title, const wxString& proposed,
                                                      const wxString& filter) {
  file_requests.push_back({proposed.utf8_string(), filter.utf8_string(), title.utf8_string()});
  return NextAnswer(file_answers);
}

std::optional<wxString> ScriptedPrompts::PickOpenFile(wxWindow*, const wxString& title, const wxString& filter) {
  file_requests.push_back({title.utf8_string(), filter.utf8_string(), {}});
  return NextAnswer(file_answers);
}

bool PumpUntil(const std::function<bool()>& done, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    wxTheApp->ProcessPendingEvents();
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (loop) {
      while (loop->Pending()) loop->Dispatch();
    }
    wxTheApp->ProcessIdle();
    wxMilliSleep(5);
  }
  return true;
}

void Pump(int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  PumpUntil([&] { return std::chrono::steady_clock::now() >= until; }, ms + 1000);
}

const std::string& ManyStreamsImage() {
  static const std::string image = [] {
    std::string folder = "/tmp/tessivar-gui-tests-" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    std::string path = folder + "/many.img";
    // One file with kManyStreams streams, each a line of text.
    std::string command = "set -e; img='" + path + "'; src='" + folder + "/line'; truncate -s 8M \"$img\"; "
                          "mkntfs -F -q -Q \"$img\" >/dev/null 2>&1; echo line > \"$src\"; "
                          "ntfscp -q \"$img\" \"$src\" base.txt; for i in $(seq -w 1 " +
                          std::to_string(kManyStreams) + "); do ntfscp -q -N \"s$i\" \"$img\" \"$src\" base.txt; done";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not make " << path;
    return path;
  }();
  return image;
}

const std::string& DemoImage() {
  static const std::string image = [] {
    std::string folder = "/tmp/tessivar-gui-tests-" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    std::string path = folder + "/demo.img";
    std::string command = std::string("'") + TESSIVAR_DEMO_VOLUME_SCRIPT + "' '" + path + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not make " << path;
    return path;
  }();
  return image;
}

wxImage SaveScreenshot(wxWindow* window, const std::string& name) {
  // Without a window manager the screen keeps whatever was drawn there last: wait for this
  // window to be mapped and painted.
  window->Raise();
  window->Refresh();
  Pump(300);
  window->Update();
  Pump(500);
  wxRect area = window->GetClientRect();
  area.SetPosition(window->ClientToScreen(wxPoint(0, 0)));
  return SaveScreenArea(area, name);
}

wxImage SaveScreenArea(const wxRect& area, const std::string& name) {
  wxBitmap shot(area.GetSize());
  {
    wxScreenDC screen;
    wxMemoryDC memory(shot);
    memory.Blit(0, 0, area.width, area.height, &screen, area.x, area.y);
  }
  std::filesystem::create_directories(TESSIVAR_SCREENSHOT_DIR);
  std::string path = std::string(TESSIVAR_SCREENSHOT_DIR) + "/" + name + ".png";
  wxImage image = shot.ConvertToImage();
  EXPECT_TRUE(image.SaveFile(path, wxBITMAP_TYPE_PNG)) << path;
  return image;
}

}  // namespace tessivar::gui::test

// wx lives for the whole run; each test makes and closes its own windows.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The windows keep their size and sort order in the settings folder: never the user's.
  std::string scratch = "/tmp/tessivar-gui-tests-" + std::to_string(getpid());
  std::filesystem::create_directories(scratch + "/config");
  setenv("XDG_CONFIG_HOME", (scratch + "/config").c_str(), 1);
  wxApp::SetInstance(new wxApp());
  if (!wxEntryStart(argc, argv) || !wxTheApp || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "wx could not start (no display?)\n");
    return 1;
  }
  wxInitAllImageHandlers();
  int result = 0;
  {
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    result = RUN_ALL_TESTS();
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  std::filesystem::remove_all("/tmp/tessivar-gui-tests-" + std::to_string(getpid()));
  return result;
}
