// The RS-232 badge: a square reading "RS-232" above the outline of a nine-pin connector, white
// on dark slate blue. The window shows it in `Irs232`; the application icon is the same badge.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QPixmap>

namespace quillet {

// The badge rendered at `side` by `side` device-independent pixels.
QPixmap rs232Badge(int side);
// The application icon (the badge, at 32 by 32 and the larger sizes a desktop asks for).
QIcon applicationIcon();
// The badge as an SVG document on its 100 by 100 grid, for the desktop's icon theme, and as a
// Windows icon file (.ico) of the sizes Windows shows: the build writes the installed icons from
// these, so the window, the desktop and Explorer show one drawing.
QByteArray badgeSvg();
QByteArray badgeIco();

}  // namespace quillet
