#include "gui/about_dialog.h"

#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "app/update_check.h"
#include "gui/artwork.h"
#include "gui/main_window.h"
#include "gui/ui_kit.h"

namespace tessivar::gui {

CAboutDlg::CAboutDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "About Tessivar", wxDefaultPosition, wxDefaultSize, wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU) {
  if (parent) SetFont(parent->GetFont());
  SetClientSize(ConvertDialogToPixels(wxSize(275, 192)));
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  auto du = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
  auto dus = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };

  background_ = ShadeBitmap(GetClientSize());
  {
    wxMemoryDC dc(background_);
    wxSize banner = dus(275, 46);
    dc.DrawBitmap(BannerBitmap(banner), 0, 0);
    wxSize picture = dus(44, 41);
    int side = std::min(picture.x, picture.y);
    dc.DrawBitmap(AppPicture(side).GetBitmap(wxSize(side, side)), du(15, 71));
    wxSize logo = dus(21, 20);
    int small = std::min(logo.x, logo.y);
    dc.DrawBitmap(AppPicture(small).GetBitmap(wxSize(small, small)), du(3, 149));
  }
  auto label = [&](int id, const wxString& text, int x, int y, int w, int h) {
    auto* l = new wxStaticText(this, id, text, du(x, y), dus(w, h), wxST_NO_AUTORESIZE);
    l->SetForegroundColour(*wxBLACK);
    return l;
  };
  wxStaticText* product = label(1068, wxString("Tessivar v") + kProductVersion, 118, 58, 119, 11);
  product->SetFont(GetFont().Bold().Scaled(1.3f));
  label(1080, "Written by the Tessivar developers", 79, 95, 119, 8);
  label(1082, wxString("Contact: ") + kMakerContact, 79, 105, 162, 8);
  wxImage shade = background_.ConvertToImage();
  wxPoint at = du(79, 122);
  auto* link = new CStaticHyperLink(this, 1081, kMakerWebAddress, kProductPageUrl, at, dus(119, 8),
                                    wxColour(shade.GetRed(at.x, at.y), shade.GetGreen(at.x, at.y), shade.GetBlue(at.x, at.y)));
  link->SetLinkColour(*wxBLACK);
  new wxStaticLine(this, wxID_ANY, du(6, 148), dus(268, 1));
  label(1083, "Copyright (C) the Tessivar developers. Free software.", 28, 155, 220, 8);
  // A way out for the mouse as well as Esc and the title bar's box.
  auto* close = new wxButton(this, wxID_CLOSE, "&Close", du(112, 170), dus(50, 15));
  close->SetDefault();
  close->SetFocus();
  close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_OK); });

  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.DrawBitmap(background_, 0, 0);
  });
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_ESCAPE) EndModal(wxID_CANCEL);
    else e.Skip();
  });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndModal(wxID_CANCEL); });
  CentreOnParent();
}

}  // namespace tessivar::gui
