#include "gui/ui_kit.h"

#include <wx/statline.h>

#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/renderer.h>
#include <wx/settings.h>

#include <memory>

namespace tessivar::gui {

CxShadeButton::CxShadeButton(wxWindow* parent, int id, const wxString& label, const wxPoint& pos, const wxSize& size)
    : wxButton(parent, id, label, pos, size) {
  ShowTextColour();
  Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& e) {
    hovered_ = true;
    ShowTextColour();
    e.Skip();
  });
  Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) {
    hovered_ = false;
    ShowTextColour();
    e.Skip();
  });
}

bool CxShadeButton::Enable(bool enable) {
  bool changed = wxButton::Enable(enable);
  ShowTextColour();
  return changed;
}

void CxShadeButton::ShowTextColour() {
  // A colour set on the button holds in every state, so the greyed text of a disabled button
  // has to be set here too.
  wxColour colour = !IsThisEnabled() ? wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT)
                    : hovered_       ? wxColour(0xFF, 0, 0)
                                     : *wxBLACK;
  if (colour == GetForegroundColour()) return;
  SetForegroundColour(colour);
  Refresh();
}

void CxShadeButton::SetIcons(ButtonArt art, int margin) {
  art_ = art;
  SetBitmap(ButtonIcon(art, ButtonState::kNormal), wxLEFT);
  SetBitmapDisabled(ButtonIcon(art, ButtonState::kDisabled));
  SetBitmapCurrent(ButtonIcon(art, ButtonState::kHover));
  if (margin >= 0) SetBitmapMargins(margin, 0);
}

CStaticHyperLink::CStaticHyperLink(wxWindow* parent, int id, const wxString& label, const wxString& url,
                                   const wxPoint& pos, const wxSize& size, const wxColour& background)
    : wxGenericHyperlinkCtrl(parent, id, label, url, pos, size, wxHL_ALIGN_LEFT | wxBORDER_NONE) {
  SetBackgroundColour(background);
  if (label.empty()) SetLabel(label);  // shows nothing until a text is set, not the address
  Bind(wxEVT_HYPERLINK, [this](wxHyperlinkEvent& e) {
    if (notify_) notify_();
    else e.Skip();  // the default handler opens the address
  });
}

void CStaticHyperLink::SetLinkColour(const wxColour& colour) {
  SetNormalColour(colour);
  SetVisitedColour(colour);
  SetHoverColour(colour);
}

CPictureEx::CPictureEx(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size)
    : wxGenericAnimationCtrl(parent, id, wxNullAnimation, pos, size, wxAC_NO_AUTORESIZE | wxBORDER_NONE) {}

bool CPictureEx::LoadAnimation(const wxAnimation& animation) {
  if (!animation.IsOk()) return false;
  SetAnimation(animation);
  return true;
}

ValueLabel::ValueLabel(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, wxAlignment align, bool sunken)
    : wxWindow(parent, id, pos, size, wxBORDER_NONE), align_(align), sunken_(sunken) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetForegroundColour(*wxBLACK);
  Bind(wxEVT_PAINT, &ValueLabel::OnPaint, this);
}

void ValueLabel::SetValue(const wxString& text) {
  if (text == text_) return;
  text_ = text;
  Refresh(false);
}

void ValueLabel::SetColours(const wxColour& text, const wxColour& background) {
  SetForegroundColour(text);
  SetBackgroundColour(background);
  Refresh(false);
}

void ValueLabel::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  wxRect r = GetClientRect();
  dc.SetBrush(wxBrush(GetBackgroundColour()));
  dc.SetPen(sunken_ ? wxPen(wxColour(0x80, 0x80, 0x80)) : *wxTRANSPARENT_PEN);
  dc.DrawRectangle(r);
  if (sunken_) {
    dc.SetPen(*wxWHITE_PEN);
    dc.DrawLine(r.GetLeft() + 1, r.GetBottom(), r.GetRight(), r.GetBottom());
    dc.DrawLine(r.GetRight(), r.GetTop() + 1, r.GetRight(), r.GetBottom());
  }
  dc.SetFont(GetFont());
  dc.SetTextForeground(GetForegroundColour());
  wxRect inner = r.Deflate(3, 0);
  wxString shown = wxControl::Ellipsize(text_, dc, wxELLIPSIZE_MIDDLE, inner.width);
  dc.DrawLabel(shown, inner, align_ | wxALIGN_CENTER_VERTICAL);
}

wxBitmap ShadeBitmap(wxSize size) {
  wxImage image(size);
  unsigned char* p = image.GetData();
  // Light blue at the top left to a lighter, greyer tone at the bottom right, with fine diagonal
  // grain so that large areas don't look flat.
  for (int y = 0; y < size.y; ++y) {
    for (int x = 0; x < size.x; ++x) {
      double t = (static_cast<double>(y) / std::max(1, size.y) * 0.7 + static_cast<double>(x) / std::max(1, size.x) * 0.3);
      int grain = ((x + y) % 4 == 0) ? 3 : 0;
      *p++ = static_cast<unsigned char>(216 + 24 * t - grain);
      *p++ = static_cast<unsigned char>(226 + 20 * t - grain);
      *p++ = static_cast<unsigned char>(250 - grain);
    }
  }
  return wxBitmap(image);
}

void AddSaveCancelRow(wxWindow* dialog, wxSizer* top, const wxString& save_label, const wxString& save_tip) {
  top->Add(new wxStaticLine(dialog), 0, wxEXPAND | wxALL, 12);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* save = new wxButton(dialog, wxID_OK, save_label);
  save->SetToolTip(save_tip);
  save->SetDefault();
  auto* cancel = new wxButton(dialog, wxID_CANCEL, "Cancel");
  cancel->SetToolTip("Click here to close the window without saving changes.");
  buttons->Add(save, 0, wxRIGHT, 24);
  buttons->Add(cancel);
  top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 12);
}

}  // namespace tessivar::gui
