// How many cells of a fixed-pitch view a character takes, as terminals count them: East Asian
// wide and fullwidth characters and emoji two, combining marks and other characters that join
// the one before none, every other character one. A control byte's symbol (U+2400 to U+2421)
// takes two: the view draws it as the byte's name in a box, which one cell is too narrow for.
//
// The text view's wrap, its positions and its drawing all count cells by this one rule, so that
// selection, copy and find agree with what is shown.
#pragma once

#include <QString>

namespace quillet {

// The symbols of the control bytes: U+2400 (NUL) to U+241F (US), and U+2421 (DEL).
bool isControlSymbol(char32_t code);

// 0, 1 or 2.
int cellWidth(char32_t code);

// The cells that `text` takes, a pair of surrogates being one character.
qsizetype cellsOf(const QString& text);

}  // namespace quillet
