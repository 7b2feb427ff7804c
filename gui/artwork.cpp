#include "gui/artwork.h"

#include <wx/anidecod.h>
#include <wx/animate.h>
#include <wx/generic/animate.h>
#include <wx/brush.h>
#include <wx/graphics.h>
#include <wx/pen.h>
#include <wx/imaggif.h>
#include <wx/mstream.h>
#include <wx/quantize.h>

#include <array>
#include <cmath>
#include <memory>

#include "actions/banner_image.h"

namespace tessivar::gui {
namespace {

// Glyphs on a 16x16 grid; "C" stands for the state's colour.
const char* GlyphOf(ButtonArt art) {
  switch (art) {
    case ButtonArt::kStart: return R"(<path d="M4 2 L13.5 8 L4 14 Z" fill="C"/>)";
    case ButtonArt::kBrowse:
      return R"(<path d="M1 3.5 H6 L7.5 5 H15 V13.5 H1 Z" fill="C"/><path d="M1 7 H15" stroke="white" stroke-width="1"/>)";
    case ButtonArt::kScanSettings:
      return R"(<circle cx="8" cy="8" r="5" fill="none" stroke="C" stroke-width="3" stroke-dasharray="2.2 1.7"/>)"
             R"(<circle cx="8" cy="8" r="3.4" fill="none" stroke="C" stroke-width="1.6"/>)";
    case ButtonArt::kRun:
      return R"(<circle cx="8" cy="8" r="7" fill="C"/><path d="M6 4.5 L11.5 8 L6 11.5 Z" fill="white"/>)";
    case ButtonArt::kView:
      return R"(<path d="M1 8 Q8 0.5 15 8 Q8 15.5 1 8 Z" fill="C"/><circle cx="8" cy="8" r="2.6" fill="white"/>)";
    case ButtonArt::kSave:
      return R"(<rect x="2" y="2" width="12" height="12" rx="1.2" fill="C"/><rect x="4.5" y="2" width="7" height="4" fill="white"/>)"
             R"(<rect x="4" y="9" width="8" height="5" fill="white"/>)";
    case ButtonArt::kDelete:
      return R"(<path d="M3.5 3.5 L12.5 12.5 M12.5 3.5 L3.5 12.5" stroke="C" stroke-width="3" stroke-linecap="round"/>)";
    case ButtonArt::kCheckOnline:
      return R"(<circle cx="8" cy="8" r="6.3" fill="none" stroke="C" stroke-width="1.6"/>)"
             R"(<ellipse cx="8" cy="8" rx="2.8" ry="6.3" fill="none" stroke="C" stroke-width="1.3"/>)"
             R"(<path d="M1.7 8 H14.3 M3 4.5 H13 M3 11.5 H13" stroke="C" stroke-width="1.1"/>)";
    case ButtonArt::kExport:
      return R"(<path d="M3 1 H10 L13 4 V15 H3 Z" fill="C"/><path d="M5 9 H10.5 M8.2 6.4 L10.8 9 L8.2 11.6" stroke="white" stroke-width="1.6" fill="none"/>)";
    case ButtonArt::kOptions:
      return R"(<path d="M2 4 H14 M2 8 H14 M2 12 H14" stroke="C" stroke-width="1.6"/>)"
             R"(<circle cx="5" cy="4" r="2" fill="C"/><circle cx="11" cy="8" r="2" fill="C"/><circle cx="7" cy="12" r="2" fill="C"/>)";
    case ButtonArt::kClose:
      return R"(<rect x="2" y="1.8" width="7.5" height="12.4" fill="none" stroke="C" stroke-width="1.8"/>)"
             R"(<path d="M6.5 8 H14.5 M11.5 5 L14.5 8 L11.5 11" stroke="C" stroke-width="1.8" fill="none"/>)";
    case ButtonArt::kStop: return R"(<rect x="3" y="3" width="10" height="10" rx="1" fill="C"/>)";
  }
  return "";
}

const char* ColourOf(ButtonState state) {
  switch (state) {
    case ButtonState::kNormal: return "#2450a8";
    case ButtonState::kDisabled: return "#a0a0a8";
    case ButtonState::kHover: return "#d42020";
  }
  return "#000000";
}

wxBitmapBundle FromSvg(const std::string& body, int size) {
  std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)" + body + "</svg>";
  return wxBitmapBundle::FromSVG(svg.c_str(), wxSize(size, size));
}

const char* MessageGlyphOf(MessageArt art) {
  switch (art) {
    case MessageArt::kError:
      return R"(<circle cx="8" cy="8" r="7.5" fill="#cc2a2a"/>)"
             R"(<path d="M5.2 5.2 L10.8 10.8 M10.8 5.2 L5.2 10.8" stroke="white" stroke-width="1.9" stroke-linecap="round"/>)";
    case MessageArt::kInformation:
      return R"(<circle cx="8" cy="8" r="7.5" fill="#2a62c4"/><circle cx="8" cy="4.4" r="1.2" fill="white"/>)"
             R"(<path d="M8 7 V12.2" stroke="white" stroke-width="2" stroke-linecap="round"/>)";
    case MessageArt::kWarning:
      return R"(<path d="M8 0.8 L15.4 14.6 H0.6 Z" fill="#e8a317" stroke="#b57a08" stroke-width="0.6" stroke-linejoin="round"/>)"
             R"(<path d="M8 5.2 V10" stroke="black" stroke-width="1.8" stroke-linecap="round"/><circle cx="8" cy="12.3" r="1" fill="black"/>)";
  }
  return "";
}

struct ContentArt {
  unsigned char r, g, b;
  const char* label;
};

// By icon index: unknown, known, executable, image, archive, audio, video, (unused x2), database,
// (unused x2), PNG, GIF, Office, PDF, RTF, XML, QuickTime, RealMedia.
constexpr std::array<ContentArt, kContentIconCount> kContentArt{{
    {128, 128, 136, "?"},  {70, 150, 90, "ok"},  {200, 40, 40, "EXE"}, {30, 140, 150, "IMG"},
    {150, 100, 40, "ZIP"}, {130, 60, 170, "SND"}, {40, 60, 160, "VID"},  {170, 170, 170, ""},
    {170, 170, 170, ""},   {180, 90, 40, "DB"},  {170, 170, 170, ""},   {170, 170, 170, ""},
    {20, 160, 120, "PNG"}, {220, 130, 20, "GIF"}, {40, 90, 190, "DOC"}, {210, 30, 60, "PDF"},
    {90, 110, 140, "RTF"}, {60, 140, 60, "XML"}, {80, 80, 110, "MOV"},  {150, 40, 110, "RM"},
}};

}  // namespace

wxBitmapBundle ButtonIcon(ButtonArt art, ButtonState state, int size) {
  std::string body = GlyphOf(art);
  for (size_t at = body.find("\"C\""); at != std::string::npos; at = body.find("\"C\"", at)) {
    body.replace(at + 1, 1, ColourOf(state));
  }
  return FromSvg(body, size);
}

wxBitmapBundle AppPicture(int size) {
  // A lens over three flowing stream lines on a blue tile.
  const char* body =
      R"(<rect x="0.5" y="0.5" width="15" height="15" rx="3" fill="#1d3f8a"/>)"
      R"(<path d="M1.5 5 Q5 3 8 5 T14.5 5 M1.5 8.5 Q5 6.5 8 8.5 T14.5 8.5 M1.5 12 Q5 10 8 12 T14.5 12" stroke="#7fb2ff" stroke-width="1.1" fill="none"/>)"
      R"(<circle cx="7" cy="7" r="3.6" fill="#ffffff" fill-opacity="0.35" stroke="#ffffff" stroke-width="1.4"/>)"
      R"(<path d="M9.6 9.6 L13.5 13.5" stroke="#ffd24a" stroke-width="2.2" stroke-linecap="round"/>)";
  return FromSvg(body, size);
}

wxBitmapBundle MessageBoxIcon(MessageArt art, int size) { return FromSvg(MessageGlyphOf(art), size); }

wxIconBundle AppIcons() {
  wxIconBundle icons;
  for (int size : {16, 32, 48, 64, 128}) {
    wxIcon icon;
    icon.CopyFromBitmap(AppPicture(size).GetBitmap(wxSize(size, size)));
    icons.AddIcon(icon);
  }
  return icons;
}

wxBitmap BannerBitmap(wxSize size, int art_width) {
  std::string bmp = BannerBitmapFile(art_width);
  wxMemoryInputStream in(bmp.data(), bmp.size());
  wxImage image(in, wxBITMAP_TYPE_BMP);
  if (!image.IsOk()) return wxBitmap(size);
  return wxBitmap(image.Rescale(size.x, size.y, wxIMAGE_QUALITY_HIGH));
}

wxBitmap ContentTypeIcon(int index, int size) {
  const ContentArt& art = kContentArt[static_cast<size_t>(std::clamp(index, 0, kContentIconCount - 1))];
  wxImage image(size, size);
  image.InitAlpha();
  std::fill_n(image.GetAlpha(), size * size, 0);
  std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(image));
  double s = size / 16.0;
  // A page with a folded corner, its lower half in the type's colour.
  wxGraphicsPath page = gc->CreatePath();
  page.MoveToPoint(2.5 * s, 0.5 * s);
  page.AddLineToPoint(10 * s, 0.5 * s);
  page.AddLineToPoint(13.5 * s, 4 * s);
  page.AddLineToPoint(13.5 * s, 15.5 * s);
  page.AddLineToPoint(2.5 * s, 15.5 * s);
  page.CloseSubpath();
  wxColour colour(art.r, art.g, art.b);
  gc->SetPen(wxPen(colour.ChangeLightness(70), std::max(1, size / 16)));
  gc->SetBrush(wxBrush(wxColour(250, 250, 252)));
  gc->DrawPath(page);
  gc->SetPen(*wxTRANSPARENT_PEN);
  gc->SetBrush(wxBrush(colour));
  gc->DrawRectangle(2.5 * s + 0.5, 8.5 * s, 11 * s - 0.5, 7 * s - 0.5);
  wxGraphicsPath fold = gc->CreatePath();
  fold.MoveToPoint(10 * s, 0.5 * s);
  fold.AddLineToPoint(10 * s, 4 * s);
  fold.AddLineToPoint(13.5 * s, 4 * s);
  fold.CloseSubpath();
  gc->SetBrush(wxBrush(colour.ChangeLightness(150)));
  gc->DrawPath(fold);
  if (size >= 32 && *art.label) {
    wxFont font(wxFontInfo(static_cast<double>(size) / 7.0).Family(wxFONTFAMILY_SWISS).Bold());
    font.SetPixelSize(wxSize(0, size / 4));
    gc->SetFont(font, *wxWHITE);
    double w = 0, h = 0;
    gc->GetTextExtent(art.label, &w, &h);
    gc->DrawText(art.label, (size - w) / 2, 12 * s - h / 2);
  } else if (size < 32) {
    // Lines of text on the white half.
    gc->SetPen(wxPen(colour.ChangeLightness(110), 1));
    gc->StrokeLine(4.5 * s, 4.5 * s, 9 * s, 4.5 * s);
    gc->StrokeLine(4.5 * s, 6.5 * s, 11.5 * s, 6.5 * s);
  }
  gc.reset();
  return wxBitmap(image);
}

wxBitmap SortArrowIcon(bool ascending, int size) {
  const char* body = ascending ? R"(<path d="M3.5 11 L8 5 L12.5 11 Z" fill="#2450a8"/>)" : R"(<path d="M3.5 5 L8 11 L12.5 5 Z" fill="#2450a8"/>)";
  return FromSvg(body, size).GetBitmap(wxSize(size, size));
}

wxAnimation ProgressAnimation(wxSize size) {
  constexpr int kFrames = 12;
  constexpr int kCells = 12;
  wxImageArray frames;
  for (int f = 0; f < kFrames; ++f) {
    wxImage image(size.x, size.y);
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(image));
    gc->SetBrush(wxBrush(wxColour(0xF2, 0xF2, 0xFF)));
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->DrawRectangle(0, 0, size.x, size.y);
    double cell = static_cast<double>(size.x) / kCells;
    for (int c = 0; c < kCells; ++c) {
      // Brightest at the travelling head, fading behind it.
      int behind = (f - c + kFrames) % kFrames;
      double light = behind < 4 ? 1.0 - behind * 0.25 : 0.0;
      wxColour colour(static_cast<unsigned char>(190 - 150 * light), static_cast<unsigned char>(200 - 120 * light), 255);
      gc->SetBrush(wxBrush(colour));
      gc->DrawRoundedRectangle(c * cell + 2, size.y * 0.25, cell - 4, size.y * 0.5, 2);
    }
    gc.reset();
    wxImage paletted;
    wxQuantize::Quantize(image, paletted, 64);
    frames.Add(paletted);
  }
  wxMemoryOutputStream out;
  wxGIFHandler gif;
  wxAnimation animation = wxGenericAnimationCtrl::CreateCompatibleAnimation();
  if (!gif.SaveAnimation(frames, &out, false, 90)) return animation;
  wxMemoryInputStream in(out);
  animation.Load(in, wxANIMATION_TYPE_GIF);
  return animation;
}

}  // namespace tessivar::gui
