#pragma once
// The banner at the top of the main window and of the HTML report: our own artwork, drawn in
// code (a gradient, a lens, flowing stream lines and the product name in block letters).

#include <cstdint>
#include <string>

namespace tessivar {

inline constexpr int kBannerWidth = 1018;
inline constexpr int kBannerHeight = 124;
// 14-byte file header + 40-byte info header + 1018 x 124 pixels of 4 bytes.
inline constexpr uint32_t kBannerFileSize = 54 + kBannerWidth * kBannerHeight * 4;

// The banner as a complete BMP file: "BM" file header, BITMAPINFOHEADER (32 bits per pixel, no
// compression, no colour table), then the rows bottom-up, each pixel blue, green, red, 0.
// Wider than kBannerWidth, the same picture drawn on: its gradient, waves and strip reach the
// right edge, the lens and the name stay at the left. Never narrower.
std::string BannerBitmapFile(int width = kBannerWidth);

// The same picture as a PNG file (RGB, 8 bits), and as a data URI of it that an HTML page carries
// inside itself, so that the page keeps its banner wherever it is copied.
std::string BannerPngFile();
std::string BannerDataUri();

}  // namespace tessivar
