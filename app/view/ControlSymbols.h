// The symbols of the control bytes as the text view draws them: the byte's name ("NUL", "ESC",
// "DEL"...) small, in a box two cells wide. The fonts that a desktop has by default carry no
// glyphs for the symbols of U+2400 to U+2421, and a missing glyph is the same empty box for
// every byte; drawn this way, each one reads on any system.
#pragma once

#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;

namespace quillet {

// The name of the byte whose symbol `code` is (U+2400 to U+241F and U+2421); empty for any
// other character.
QString controlSymbolName(char32_t code);

// Draws the symbol `code` in the painter's pen, filling `box` (the character's cells), with
// letters of `font` made small enough for the box.
void drawControlSymbol(QPainter& painter, const QRectF& box, char32_t code, const QFont& font);

}  // namespace quillet
