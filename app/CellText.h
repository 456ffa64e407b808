// Text drawn one character a cell, as the received views show it in a fixed-pitch font: straight
// from the font's glyphs, without the shaping that general text needs. At 921600 baud both views
// are drawn anew every frame, and shaping each row cost more than drawing it.
#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QString>

#include <array>
#include <cstdint>

class QPainter;

namespace quillet {

class CellText {
 public:
  // Glyphs gathered to be drawn together: one call for all the rows of a paint in one colour
  // costs far less than one a row.
  struct Run {
    QList<quint32> glyphs;
    QList<QPointF> positions;
  };

  void setFont(const QFont& font, double cellWidth);
  // Adds `text` to `run`, from `origin`, the left end of its baseline, one cell a character.
  // Characters that the font lacks are drawn at once, with the painter's pen, as plain text
  // draws them from the fonts that stand in for it.
  void add(QPainter& painter, QPointF origin, const QString& text, Run& run) const;
  // Draws what `run` gathered with the painter's pen, and empties it.
  void draw(QPainter& painter, Run& run) const;
  // The cells `text` takes: one a character, a pair of surrogates being one character.
  static qsizetype cells(const QString& text);

 private:
  // The font's glyph for a character, or 0 when it has none.
  std::uint32_t glyph(QChar character) const;
  // What plain text draws for a character the font lacks (one UTF-16 unit, or a pair), placed
  // from the left end of the baseline; looked up once a character.
  const QList<QGlyphRun>& standIn(QStringView character) const;

  QFont font_;
  QRawFont raw_;
  double cell_ = 1;
  // Glyphs of the characters up to U+00FF, looked up once; 0 for "not looked up yet" is kept
  // apart by `known_`.
  mutable std::array<std::uint32_t, 256> latin1_{};
  mutable std::array<bool, 256> known_{};
  mutable QHash<char16_t, std::uint32_t> others_;
  mutable QHash<QString, QList<QGlyphRun>> standIns_;
};

}  // namespace quillet
