// Starting programs without a shell: the arguments arrive exactly as given.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "actions/viewer.h"
#include "platform/launcher.h"
#include "stream_actions_fakes.h"
#include "support/test_support.h"

namespace tessivar::test {
namespace {

namespace fs = std::filesystem;

// Polls for the file a started program makes; bounded so a failed start ends the test.
bool AppearsSoon(const std::string& path) {
  for (int i = 0; i < 600 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return fs::exists(path);
}

TEST(SystemLauncher, PassesEachArgumentUntouchedToAProgramWithoutAShell) {
  TempDir dir;
  std::string odd = dir.path() + "/a b;$(touch tessivar-injected)`id`'\"|&*";
  ASSERT_TRUE(SystemLauncher().Spawn({"touch", odd}));
  ASSERT_TRUE(AppearsSoon(odd));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "nothing but the one file";
  EXPECT_FALSE(fs::exists("tessivar-injected")) << "no shell read the argument";
}

TEST(SystemLauncher, ReportsWhatCantStart) {
  EXPECT_FALSE(SystemLauncher().Spawn({}));
  EXPECT_FALSE(SystemLauncher().Spawn({""}));
  EXPECT_FALSE(SystemLauncher().Spawn({"/no/such/program"}));
  EXPECT_FALSE(SystemLauncher().OpenWithDesktop("relative/path"));
  EXPECT_FALSE(SystemLauncher().OpenWithDesktop(""));
}

TEST(LaunchApplication, RunsOnAThreadOfItsOwn) {
  RecordingLauncher launcher;
  LaunchApplicationThread({"/usr/bin/viewer", "/tmp/x"}, launcher);
  auto spawned = launcher.WaitForSpawns(1);
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0], (std::vector<std::string>{"/usr/bin/viewer", "/tmp/x"}));
  EXPECT_FALSE(LaunchApplication({}, launcher));
  EXPECT_FALSE(LaunchApplication({"", "/tmp/x"}, launcher)) << "an empty viewer path starts nothing";
  EXPECT_EQ(launcher.spawn_count(), 1u);
}

}  // namespace
}  // namespace tessivar::test
