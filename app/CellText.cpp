#include "app/CellText.h"

#include <QPainter>
#include <QTextLayout>

namespace quillet {

void CellText::setFont(const QFont& font, double cellWidth) {
  font_ = font;
  raw_ = QRawFont::fromFont(font);
  cell_ = cellWidth;
  // Glyph indexes hold for one font only. latin1_ may keep its old values, since known_ decides
  // whether they are read.
  known_.fill(false);
  others_.clear();
  standIns_.clear();
}

std::uint32_t CellText::glyph(QChar character) const {
  if (character.isSurrogate() || !raw_.isValid()) {
    return 0;
  }
  const char16_t unit = character.unicode();
  const auto lookUp = [&] {
    const QList<quint32> found = raw_.glyphIndexesForString(QString(character));
    return found.size() == 1 ? found.front() : 0u;
  };
  if (unit < 256) {
    if (!known_[unit]) {
      latin1_[unit] = lookUp();
      known_[unit] = true;
    }
    return latin1_[unit];
  }
  const auto cached = others_.constFind(unit);
  // A 0 is kept too, so a character the font lacks is not looked up again.
  return cached != others_.cend() ? *cached : *others_.insert(unit, lookUp());
}

const QList<QGlyphRun>& CellText::standIn(QStringView character) const {
  const QString key = character.toString();
  const auto cached = standIns_.constFind(key);
  if (cached != standIns_.cend()) {
    return *cached;
  }
  QTextLayout layout(key, font_);
  layout.beginLayout();
  const QTextLine line = layout.createLine();
  layout.endLayout();
  QList<QGlyphRun> runs = layout.glyphRuns();
  for (QGlyphRun& run : runs) {
    QList<QPointF> positions = run.positions();
    for (QPointF& position : positions) {
      // The layout measures from the top of the line, the callers from the baseline: with an
      // ascent of 12, a glyph at y 12 moves to 0.
      position.ry() -= line.ascent();
    }
    run.setPositions(positions);
  }
  return *standIns_.insert(key, runs);
}

qsizetype CellText::cells(const QString& text) {
  qsizetype pairs = 0;
  for (const QChar character : text) {
    pairs += character.isHighSurrogate() ? 1 : 0;
  }
  return text.size() - pairs;
}

void CellText::add(QPainter& painter, QPointF origin, const QString& text, Run& run) const {
  qsizetype cell = 0;
  for (qsizetype index = 0; index < text.size(); ++index, ++cell) {
    const QPointF at(origin.x() + cell_ * static_cast<double>(cell), origin.y());
    const QChar character = text[index];
    if (character == u' ') {
      continue;
    }
    if (const std::uint32_t found = glyph(character)) {
      run.glyphs.append(found);
      run.positions.append(at);
      continue;
    }
    const bool pair = character.isHighSurrogate() && index + 1 < text.size();
    for (const QGlyphRun& standing : standIn(QStringView(text).mid(index, pair ? 2 : 1))) {
      painter.drawGlyphRun(at, standing);
    }
    // Steps over the pair's second unit while the cell count grows by one: after a pair at index
    // 0, the next character is index 2 in cell 1.
    index += pair ? 1 : 0;
  }
}

void CellText::draw(QPainter& painter, Run& run) const {
  if (run.glyphs.isEmpty()) {
    return;
  }
  QGlyphRun glyphs;
  glyphs.setRawFont(raw_);
  glyphs.setGlyphIndexes(run.glyphs);
  glyphs.setPositions(run.positions);
  // The positions already include each row's origin, so the run is drawn from (0, 0).
  painter.drawGlyphRun(QPointF(0, 0), glyphs);
  run.glyphs.clear();
  run.positions.clear();
}

}  // namespace quillet
