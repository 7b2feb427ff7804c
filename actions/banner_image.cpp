#include "actions/banner_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include <zlib.h>

namespace tessivar {
namespace {

struct Rgb {
  double r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

class Canvas {
 public:
  explicit Canvas(int width) : width_(width), pixels_(static_cast<size_t>(width) * kBannerHeight) {}

  int width() const { return width_; }
  Rgb& At(int x, int y) { return pixels_[static_cast<size_t>(y) * width_ + x]; }

  void Blend(int x, int y, Rgb color, double alpha) {
    if (x < 0 || y < 0 || x >= width_ || y >= kBannerHeight || alpha <= 0) return;
    Rgb& p = At(x, y);
    p = Mix(p, color, Clamp01(alpha));
  }

  void FillRect(int x0, int y0, int w, int h, Rgb color, double alpha) {
    for (int y = y0; y < y0 + h; ++y) {
      for (int x = x0; x < x0 + w; ++x) Blend(x, y, color, alpha);
    }
  }

  // A thick line with soft edges and round ends.
  void Line(double ax, double ay, double bx, double by, double half_width, Rgb color) {
    int x0 = static_cast<int>(std::floor(std::min(ax, bx) - half_width - 1));
    int x1 = static_cast<int>(std::ceil(std::max(ax, bx) + half_width + 1));
    int y0 = static_cast<int>(std::floor(std::min(ay, by) - half_width - 1));
    int y1 = static_cast<int>(std::ceil(std::max(ay, by) + half_width + 1));
    double dx = bx - ax;
    double dy = by - ay;
    double length2 = dx * dx + dy * dy;
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        double t = length2 > 0 ? Clamp01(((x - ax) * dx + (y - ay) * dy) / length2) : 0;
        double d = std::hypot(x - (ax + t * dx), y - (ay + t * dy));
        Blend(x, y, color, half_width + 0.5 - d);
      }
    }
  }

  // A ring between two radii, or a disc when `inner` is 0.
  void Ring(double cx, double cy, double inner, double outer, Rgb color, double alpha) {
    for (int y = static_cast<int>(cy - outer - 1); y <= static_cast<int>(cy + outer + 1); ++y) {
      for (int x = static_cast<int>(cx - outer - 1); x <= static_cast<int>(cx + outer + 1); ++x) {
        double d = std::hypot(x - cx, y - cy);
        double coverage = Clamp01(outer + 0.5 - d) * (inner > 0 ? Clamp01(d - inner + 0.5) : 1.0);
        Blend(x, y, color, coverage * alpha);
      }
    }
  }

  std::string ToBitmapFile() const;
  std::string ToPngFile() const;

 private:
  int width_;
  std::vector<Rgb> pixels_;
};

// Block letters, 5 x 7 cells, for the few letters the banner spells.
struct Glyph {
  char letter;
  std::array<const char*, 7> rows;
};

constexpr Glyph kGlyphs[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'C', {".####", "#....", "#....", "#....", "#....", "#....", ".####"}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'I', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
};

void DrawText(Canvas& canvas, const char* text, int x, int y, int scale, Rgb color, double alpha) {
  for (; *text; ++text, x += 6 * scale) {
    for (const Glyph& glyph : kGlyphs) {
      if (glyph.letter != *text) continue;
      for (int row = 0; row < 7; ++row) {
        for (int col = 0; col < 5; ++col) {
          if (glyph.rows[row][col] == '#') canvas.FillRect(x + col * scale, y + row * scale, scale, scale, color, alpha);
        }
      }
    }
  }
}

void DrawBackground(Canvas& canvas) {
  const Rgb navy{11, 30, 58};
  const Rgb teal{14, 110, 126};
  const Rgb white{255, 255, 255};
  // The gradient spans the whole width; the sheen stays where it is at the standard width.
  const int width = canvas.width();
  for (int y = 0; y < kBannerHeight; ++y) {
    for (int x = 0; x < width; ++x) {
      double t = std::pow(static_cast<double>(x) / (width - 1), 1.2);
      Rgb color = Mix(navy, teal, t);
      double shade = 1.0 - 0.25 * y / (kBannerHeight - 1);
      color = {color.r * shade, color.g * shade, color.b * shade};
      // A soft diagonal sheen across the middle.
      double band = std::abs((x - 0.6 * y) - 700.0);
      color = Mix(color, white, 0.07 * Clamp01(1.0 - band / 140.0));
      canvas.At(x, y) = color;
    }
  }
}

void DrawStreams(Canvas& canvas) {
  const Rgb cyan{120, 230, 240};
  for (int k = 0; k < 4; ++k) {
    double amplitude = 9.0 + 4.0 * k;
    double wavelength = 170.0 + 45.0 * k;
    double base = 28.0 + 22.0 * k;
    // The waves run on to the right edge, however wide the banner is.
    for (int x = 470; x < canvas.width(); ++x) {
      double phase = 2 * std::numbers::pi * x / wavelength + 1.3 * k;
      double wave_y = base + amplitude * std::sin(phase);
      double slope = amplitude * 2 * std::numbers::pi / wavelength * std::cos(phase);
      double fade = Clamp01((x - 470) / 150.0) * (0.55 - 0.08 * k);
      for (int y = static_cast<int>(wave_y) - 3; y <= static_cast<int>(wave_y) + 3; ++y) {
        double d = std::abs(y - wave_y) / std::sqrt(1 + slope * slope);
        canvas.Blend(x, y, cyan, fade * Clamp01(1.3 - d));
      }
    }
  }
}

void DrawLens(Canvas& canvas) {
  const Rgb frame{235, 245, 250};
  const Rgb glass{160, 220, 235};
  const Rgb stream{90, 220, 235};
  const double cx = 66, cy = 56;
  canvas.Ring(cx, cy, 0, 30, glass, 0.18);
  canvas.Line(48, 46, 82, 46, 2.0, stream);
  canvas.Line(44, 56, 88, 56, 2.0, stream);
  canvas.Line(50, 66, 76, 66, 2.0, stream);
  canvas.Ring(cx, cy, 30, 38, frame, 1.0);
  canvas.Line(cx + 38 * 0.707, cy + 38 * 0.707, 114, 104, 5.0, frame);
  canvas.Line(102, 92, 114, 104, 5.5, Rgb{255, 185, 91});
}

void DrawTitle(Canvas& canvas) {
  const Rgb shadow{0, 10, 25};
  DrawText(canvas, "TESSIVAR", 135, 21, 7, shadow, 0.5);
  DrawText(canvas, "TESSIVAR", 132, 18, 7, Rgb{250, 250, 250}, 1.0);
  DrawText(canvas, "STREAM SCANNER", 134, 84, 3, Rgb{150, 225, 235}, 1.0);
}

// A strip in the threat colours along the bottom edge.
void DrawAccent(Canvas& canvas) {
  const Rgb red{255, 88, 88};
  const Rgb orange{255, 185, 91};
  const Rgb yellow{242, 255, 120};
  const int width = canvas.width();
  for (int x = 0; x < width; ++x) {
    double t = static_cast<double>(x) / (width - 1);
    Rgb color = t < 0.5 ? Mix(red, orange, t * 2) : Mix(orange, yellow, (t - 0.5) * 2);
    for (int y = kBannerHeight - 4; y < kBannerHeight; ++y) canvas.Blend(x, y, color, 1.0);
  }
}

void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutBig32(std::string& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One PNG chunk: length, type, data, and the CRC of type and data.
void PutChunk(std::string& out, const char* type, const std::string& data) {
  PutBig32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  PutBig32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

std::string Canvas::ToPngFile() const {
  auto byte = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); };
  // Each row RGB, behind the "Sub" filter (1): a gradient turns into small numbers that compress.
  std::string raw;
  raw.reserve(static_cast<size_t>(kBannerHeight) * (1 + width_ * 3));
  for (int y = 0; y < kBannerHeight; ++y) {
    raw += '\1';
    uint8_t left[3] = {0, 0, 0};
    for (int x = 0; x < width_; ++x) {
      const Rgb& p = pixels_[static_cast<size_t>(y) * width_ + x];
      uint8_t rgb[3] = {byte(p.r), byte(p.g), byte(p.b)};
      for (int c = 0; c < 3; ++c) {
        raw += static_cast<char>(static_cast<uint8_t>(rgb[c] - left[c]));
        left[c] = rgb[c];
      }
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
    return {};
  packed.resize(packed_size);
  std::string header;
  PutBig32(header, static_cast<uint32_t>(width_));
  PutBig32(header, kBannerHeight);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, filtered, not interlaced
  std::string out("\x89PNG\r\n\x1a\n", 8);
  PutChunk(out, "IHDR", header);
  PutChunk(out, "IDAT", packed);
  PutChunk(out, "IEND", {});
  return out;
}

std::string Canvas::ToBitmapFile() const {
  const uint32_t pixel_bytes = static_cast<uint32_t>(width_) * kBannerHeight * 4;
  std::string out;
  out.reserve(54 + pixel_bytes);
  Put16(out, 0x4D42);  // "BM"
  Put32(out, 54 + pixel_bytes);
  Put16(out, 0);
  Put16(out, 0);
  Put32(out, 54);  // pixels follow the two headers; no colour table at 32 bits
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(width_));
  Put32(out, kBannerHeight);  // positive: rows stored bottom-up
  Put16(out, 1);
  Put16(out, 32);
  Put32(out, 0);  // BI_RGB
  Put32(out, pixel_bytes);
  Put32(out, 2835);  // 72 dots per inch
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  auto byte = [](double v) { return static_cast<char>(static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)))); };
  for (int y = kBannerHeight - 1; y >= 0; --y) {
    for (int x = 0; x < width_; ++x) {
      const Rgb& p = pixels_[static_cast<size_t>(y) * width_ + x];
      out += byte(p.b);
      out += byte(p.g);
      out += byte(p.r);
      out += '\0';
    }
  }
  return out;
}

}  // namespace

namespace {

Canvas BannerCanvas(int width) {
  Canvas canvas(std::max(width, kBannerWidth));
  DrawBackground(canvas);
  DrawStreams(canvas);
  DrawLens(canvas);
  DrawTitle(canvas);
  DrawAccent(canvas);
  return canvas;
}

}  // namespace

std::string BannerBitmapFile(int width) { return BannerCanvas(width).ToBitmapFile(); }

std::string BannerPngFile() { return BannerCanvas(kBannerWidth).ToPngFile(); }

std::string BannerDataUri() {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string png = BannerPngFile();
  std::string out = "data:image/png;base64,";
  out.reserve(out.size() + (png.size() + 2) / 3 * 4);
  for (size_t i = 0; i < png.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(png[i]) << 16;
    if (i + 1 < png.size()) n |= static_cast<uint8_t>(png[i + 1]) << 8;
    if (i + 2 < png.size()) n |= static_cast<uint8_t>(png[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < png.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < png.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

}  // namespace tessivar
