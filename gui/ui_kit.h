#pragma once
// Thin controls of ours over wx, with the names and the settings the window code uses: a button
// with icons for its three states and a hover colour, a link that opens its address or notifies
// its owner, an animated picture, a coloured value label, and the shaded background.

#include <functional>

#include <wx/button.h>
#include <wx/animate.h>
#include <wx/generic/animate.h>
#include <wx/hyperlink.h>
#include <wx/generic/hyperlink.h>
#include <wx/sizer.h>
#include <wx/window.h>

#include "gui/artwork.h"

namespace tessivar::gui {

class CxShadeButton : public wxButton {
 public:
  CxShadeButton(wxWindow* parent, int id, const wxString& label, const wxPoint& pos, const wxSize& size);
  // Icons for the normal, disabled and hover state, at the left with `margin` pixels or centred
  // (margin < 0).
  void SetIcons(ButtonArt art, int margin);
  ButtonArt art() const { return art_; }
  // Disabled shows greyed text; only an enabled button turns red under the pointer.
  bool Enable(bool enable = true) override;

 private:
  void ShowTextColour();
  bool hovered_ = false;
  ButtonArt art_ = ButtonArt::kStart;
};

class CStaticHyperLink : public wxGenericHyperlinkCtrl {
 public:
  // Opens `url` on a click, unless a notify handler is set.
  CStaticHyperLink(wxWindow* parent, int id, const wxString& label, const wxString& url, const wxPoint& pos,
                   const wxSize& size, const wxColour& background);
  // A click calls `notify` instead of opening the address.
  void SetNotifyParent(std::function<void()> notify) { notify_ = std::move(notify); }
  void SetLinkColour(const wxColour& colour);

 private:
  std::function<void()> notify_;
};

class CPictureEx : public wxGenericAnimationCtrl {
 public:
  CPictureEx(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size);
  bool LoadAnimation(const wxAnimation& animation);
  void Draw() { Play(); }  // starts the animation
  void UnLoad() { SetAnimation(wxNullAnimation); }
};

// A text on its own background colour, optionally in a sunken frame: the status values, the
// counts, the swatches and the threat level value.
class ValueLabel : public wxWindow {
 public:
  ValueLabel(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, wxAlignment align, bool sunken);
  void SetValue(const wxString& text);
  wxString GetValue() const { return text_; }
  void SetColours(const wxColour& text, const wxColour& background);
  // It only shows: Tab passes it by, as it passes a static text.
  bool AcceptsFocus() const override { return false; }
  bool AcceptsFocusFromKeyboard() const override { return false; }

 private:
  void OnPaint(wxPaintEvent&);
  wxString text_;
  wxAlignment align_;
  bool sunken_;
};

// The smooth blue-tinted shading of a dialog's background, `size` pixels.
wxBitmap ShadeBitmap(wxSize size);

// The settings dialogs' closing row: a line, then Save (the default) and Cancel, centred.
void AddSaveCancelRow(wxWindow* dialog, wxSizer* top, const wxString& save_label, const wxString& save_tip);

}  // namespace tessivar::gui
