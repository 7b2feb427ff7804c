// The banner bitmap: its layout, and that a file already there is never rewritten.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "actions/banner_image.h"
#include "actions/report.h"
#include "support/test_support.h"

namespace tessivar {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

uint32_t Le32(const std::string& data, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(data[at + i]);
  return v;
}

uint16_t Le16(const std::string& data, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(data[at]) | (static_cast<uint8_t>(data[at + 1]) << 8));
}

TEST(BannerTest, HeaderDescribesA32BitBitmapOfTheBannerSize) {
  const std::string bmp = BannerBitmapFile();
  ASSERT_EQ(bmp.size(), 504982u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(Le32(bmp, 2), 504982u);  // bfSize
  EXPECT_EQ(Le16(bmp, 6), 0u);       // reserved
  EXPECT_EQ(Le16(bmp, 8), 0u);
  EXPECT_EQ(Le32(bmp, 10), 54u);     // bfOffBits: no colour table
  EXPECT_EQ(Le32(bmp, 14), 40u);     // BITMAPINFOHEADER
  EXPECT_EQ(Le32(bmp, 18), 1018u);
  EXPECT_EQ(Le32(bmp, 22), 124u);
  EXPECT_EQ(Le16(bmp, 26), 1u);      // planes
  EXPECT_EQ(Le16(bmp, 28), 32u);     // bits per pixel
  EXPECT_EQ(Le32(bmp, 30), 0u);      // no compression
  EXPECT_EQ(Le32(bmp, 34), 1018u * 124u * 4u);
  EXPECT_EQ(Le32(bmp, 46), 0u);      // colours used
}

TEST(BannerTest, IsAPictureAndTheSameEveryTime) {
  const std::string bmp = BannerBitmapFile();
  std::set<uint32_t> colours;
  for (size_t at = 54; at + 4 <= bmp.size(); at += 4) colours.insert(Le32(bmp, at));
  EXPECT_GT(colours.size(), 1000u);  // a drawing, not a flat fill
  EXPECT_EQ(BannerBitmapFile(), bmp);
}

TEST(BannerTest, SavedOnceAndNeverRewritten) {
  TempDir temp;
  const std::string path = temp.path() + "/Tessivar_banner_1.5.bmp";
  ASSERT_TRUE(SaveBannerToFile(path));
  EXPECT_EQ(ReadFile(path), BannerBitmapFile());

  WriteFile(path, "the user's own picture");
  EXPECT_TRUE(SaveBannerToFile(path));
  EXPECT_EQ(ReadFile(path), "the user's own picture");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 1);
}

TEST(BannerTest, LinkPlantedAtTheNameIsNotFollowed) {
  TempDir temp;
  const std::string target = temp.path() + "/victim";
  const std::string path = temp.path() + "/Tessivar_banner_1.5.bmp";
  std::filesystem::create_symlink(target, path);
  EXPECT_FALSE(SaveBannerToFile(path));
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(BannerTest, UnwritableFolderFails) {
  TempDir temp;
  WriteFile(temp.path() + "/file", "x");
  EXPECT_FALSE(SaveBannerToFile(temp.path() + "/file/banner.bmp"));
  EXPECT_FALSE(SaveBannerToFile("/proc/banner.bmp"));
  EXPECT_FALSE(SaveBannerToFile(""));
}

}  // namespace
}  // namespace tessivar
