#pragma once

namespace vyn {

// The window draws its texts in "MS Sans Serif" and its log in "Arial". Where the system has
// no "MS Sans Serif", Wine's bitmap "MS Sans Serif" (Debian's fonts-wine), drawn to the same
// widths, is loaded for this program; where neither is there, Liberation Sans and then DejaVu
// Sans stand in, as they do for "Arial" (Liberation Sans has Arial's widths). Called once,
// after the application object is made and before the window.
void installWindowFonts();

}  // namespace vyn
