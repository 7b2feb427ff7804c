// The banner bitmap: its layout, the PNG a report carries, and the banner drawn wider.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include <zlib.h>

#include "actions/banner_image.h"
#include "actions/report.h"
#include "support/test_support.h"

namespace tessivar {
namespace {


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

uint32_t Be32(const std::string& data, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(data[at + i]);
  return v;
}

// The PNG a report carries holds the bitmap's pixels exactly: its chunks and CRCs checked, its
// data inflated by zlib and unfiltered here, pixel by pixel against the BMP.
TEST(BannerTest, PngHoldsTheBitmapsPixels) {
  const std::string png = BannerPngFile();
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::string idat;
  size_t at = 8;
  uint32_t width = 0, height = 0;
  while (at + 12 <= png.size()) {
    uint32_t length = Be32(png, at);
    ASSERT_LE(at + 12 + length, png.size());
    std::string type = png.substr(at + 4, 4);
    std::string body = png.substr(at + 4, 4 + length);
    EXPECT_EQ(Be32(png, at + 8 + length),
              crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))) << type;
    if (type == "IHDR") {
      width = Be32(png, at + 8);
      height = Be32(png, at + 12);
      EXPECT_EQ(png.substr(at + 16, 5), std::string("\x08\x02\x00\x00\x00", 5));
    }
    if (type == "IDAT") idat += png.substr(at + 8, length);
    at += 12 + length;
  }
  ASSERT_EQ(at, png.size());
  ASSERT_EQ(width, 1018u);
  ASSERT_EQ(height, 124u);
  std::string raw(height * (1 + width * 3), '\0');
  uLongf raw_size = raw.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size, reinterpret_cast<const Bytef*>(idat.data()),
                       idat.size()), Z_OK);
  ASSERT_EQ(raw_size, raw.size());
  const std::string bmp = BannerBitmapFile();
  for (uint32_t y = 0; y < height; ++y) {
    const size_t row = y * (1 + width * 3);
    ASSERT_EQ(raw[row], '\1') << "Sub filter";
    uint8_t left[3] = {0, 0, 0};
    for (uint32_t x = 0; x < width; ++x) {
      const size_t pixel = 54 + ((height - 1 - y) * width + x) * 4;  // BMP rows bottom-up, BGR0
      for (int c = 0; c < 3; ++c) {
        left[c] = static_cast<uint8_t>(left[c] + static_cast<uint8_t>(raw[row + 1 + x * 3 + c]));
        ASSERT_EQ(left[c], static_cast<uint8_t>(bmp[pixel + 2 - c])) << x << "," << y << " channel " << c;
      }
    }
  }
  EXPECT_LT(png.size(), bmp.size() / 2);
}

// A report carries its banner inside itself, always.
TEST(BannerTest, ReportEmbedsTheBannerAsADataUri) {
  ReportInput input;
  std::string page = BuildReportHtml(input);
  EXPECT_NE(page.find("<img src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);
  EXPECT_NE(page.find(BannerDataUri() + "\""), std::string::npos);
  EXPECT_EQ(page.find("file://"), std::string::npos);
}

// Drawn wider, the banner's waves run on to the right edge: its columns there differ from one
// another (a banner continued with its last column would repeat one). Never narrower.
TEST(BannerTest, DrawnWiderItsWavesReachTheEdge) {
  const std::string wide = BannerBitmapFile(2 * kBannerWidth);
  ASSERT_EQ(Le32(wide, 18), 2u * kBannerWidth);
  ASSERT_EQ(wide.size(), 54u + 2u * kBannerWidth * kBannerHeight * 4);
  std::set<std::string> columns;
  for (uint32_t x = kBannerWidth; x < 2u * kBannerWidth; x += 9) {
    std::string column;
    for (uint32_t y = 0; y < kBannerHeight; ++y) column += wide.substr(54 + (y * 2 * kBannerWidth + x) * 4, 4);
    columns.insert(column);
  }
  EXPECT_GT(columns.size(), 100u);
  EXPECT_EQ(BannerBitmapFile(kBannerWidth / 2), BannerBitmapFile());
}

}  // namespace
}  // namespace tessivar
