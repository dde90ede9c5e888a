#pragma once
// Where a window opens: on the screen of the window it belongs to, wholly
// inside that screen's available area; and the size its texts have there.

class QScreen;
class QWidget;

namespace platform {

// The screen pWindow belongs on: the screen of the window that owns it (its
// parent's window; for an owner not shown yet, that owner's owner), else
// the screen under the mouse pointer, else the primary screen. Null only
// without any screen.
QScreen *ScreenOfOwner(const QWidget *pWindow);

// Fits the top-level pWindow into the available area of ScreenOfOwner: a
// window larger than the area (its frame counted where it is known) is made
// smaller, down to its minimum size, and a minimum that does not fit is
// lowered to the area. Then the window is centred on that area.
void CentreOnScreen(QWidget *pWindow);

// CentreOnScreen for a shown window that, with the frame it has, lies
// partly off its screen's available area; a window that lies wholly on it
// stays where it is. Looked at now and, as a window manager frames a window
// only as it maps it, once more when the window is first exposed.
void KeepOnScreen(QWidget *pWindow);

// Forms are laid out in pixels for texts of a fixed pixel size; a font
// given in points would grow with the screen's font density and no longer
// fit its control. Every font of pForm and its controls that is given in
// points gets the size it has at 96 dots per inch, so that at that density
// nothing changes.
void KeepDesignFontSizes(QWidget *pForm);
// The same for the check marks and radio circles of pForm's check boxes and
// radio buttons, which the style sizes by the font density.
void KeepDesignMarkSizes(QWidget *pForm);

} // namespace platform
