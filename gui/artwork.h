#pragma once
// The program's own pictures, drawn here: the application icon and the buttons' icons as SVG
// (sharp at any scale), the banner, the 20 content-type icons and the progress animation in code.

#include <wx/animate.h>
#include <wx/bmpbndl.h>
#include <wx/iconbndl.h>

#include "actions/banner_image.h"

namespace tessivar::gui {

enum class ButtonArt { kStart, kBrowse, kScanSettings, kRun, kView, kSave, kDelete, kCheckOnline, kExport, kOptions, kClose, kStop };
enum class ButtonState { kNormal, kDisabled, kHover };

wxBitmapBundle ButtonIcon(ButtonArt art, ButtonState state, int size = 16);
wxIconBundle AppIcons();
// The icon a message box carries: a red disc with a cross (error), a blue disc with an "i"
// (information), an amber triangle with "!" (a question before something risky).
enum class MessageArt { kError, kInformation, kWarning };
wxBitmapBundle MessageBoxIcon(MessageArt art, int size = 48);
wxBitmapBundle AppPicture(int size);

// The banner drawn `art_width` pixels wide (at least its standard width: wider, its waves run
// on), then scaled to `size`.
wxBitmap BannerBitmap(wxSize size, int art_width = kBannerWidth);

inline constexpr int kContentIconCount = 20;
// Icon `index` (0-19, the content types' icon indices) at `size` pixels (16 in the list, 48 in
// the pane).
wxBitmap ContentTypeIcon(int index, int size);

// The sort mark a column header carries on the right of its title: a triangle pointing up
// (ascending) or down, `size` pixels square, on a clear ground.
wxBitmap SortArrowIcon(bool ascending, int size);

// The progress animation: a light travelling along a row of cells, `size` pixels.
wxAnimation ProgressAnimation(wxSize size);

}  // namespace tessivar::gui
