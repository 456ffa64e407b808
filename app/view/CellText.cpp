#include "app/view/CellText.h"

#include <QFontMetrics>
#include <QPaintEngine>
#include <QPainter>
#include <QPalette>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>
#include <cstring>

#include "app/view/CellWidth.h"
#include "app/view/ControlSymbols.h"

namespace quillet {

namespace {

// Enough for the characters of a few scripts in both colours; a view that shows more kinds
// starts its tiles again.
constexpr qsizetype kMaxTiles = 2048;

// The colour of each coverage from 0 to 255 of `foreground` over `background`, as a painter
// blends an antialiased glyph.
std::array<QRgb, 256> shadesOf(QRgb background, QRgb foreground) {
  std::array<QRgb, 256> shades{};
  const auto mix = [](int back, int fore, int coverage) {
    return (fore * coverage + back * (255 - coverage) + 127) / 255;
  };
  for (int coverage = 0; coverage < 256; ++coverage) {
    shades[std::size_t(coverage)] = qRgb(mix(qRed(background), qRed(foreground), coverage),
                                         mix(qGreen(background), qGreen(foreground), coverage),
                                         mix(qBlue(background), qBlue(foreground), coverage));
  }
  return shades;
}

std::size_t index(CellText::Colours colours) {
  return static_cast<std::size_t>(colours);
}

constexpr CellText::Colours kAllColours[] = {CellText::Colours::Plain, CellText::Colours::Selected,
                                             CellText::Colours::Sent};

}  // namespace

void CellText::setFont(const QFont& font, double cellWidth) {
  font_ = font;
  raw_ = QRawFont::fromFont(font);
  cell_ = cellWidth;
  ascent_ = QFontMetrics(font).ascent();
  known_.fill(false);
  others_.clear();
  standIns_.clear();
  dropTiles();
  tileRatio_ = 0;
  overlays_.clear();
}

void CellText::setPalette(const QPalette& palette) {
  const QRgb base = palette.color(QPalette::Base).rgb();
  const std::array<QRgb, kKinds> backgrounds{base, palette.color(QPalette::Highlight).rgb(), base};
  const std::array<QColor, kKinds> foregrounds{
      palette.color(QPalette::Text), palette.color(QPalette::HighlightedText), sentColour(palette)};
  if (backgrounds != backgrounds_ || foregrounds != foregrounds_) {
    backgrounds_ = backgrounds;
    foregrounds_ = foregrounds;
    for (const Colours colours : kAllColours) {
      shades_[index(colours)] = shadesOf(background(colours), foreground(colours).rgb());
    }
    shadeTiles(0);
  }
}

// Of about the same contrast with the base, about 6.5 to 1, on white and on a dark grey.
QColor CellText::sentColour(const QPalette& palette) {
  return palette.color(QPalette::Base).lightness() >= 128 ? QColor(0x00, 0x5F, 0xB8)
                                                          : QColor(0x6C, 0xB6, 0xFF);
}

void CellText::shadeTiles(std::size_t from) {
  for (const Colours colours : kAllColours) {
    const std::array<QRgb, 256>& shades = shades_[index(colours)];
    std::vector<QRgb>& shaded = shaded_[index(colours)];
    shaded.resize(coverage_.size());
    const auto start = static_cast<std::ptrdiff_t>(from);
    std::transform(coverage_.begin() + start, coverage_.end(), shaded.begin() + start,
                   [&](std::uint8_t coverage) { return shades[coverage]; });
  }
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
  return cached != others_.cend() ? *cached : *others_.insert(unit, lookUp());
}

const QList<QGlyphRun>& CellText::standIn(char32_t code) const {
  const auto cached = standIns_.constFind(code);
  if (cached != standIns_.cend()) {
    return *cached;
  }
  QTextLayout layout(QString::fromUcs4(&code, 1), font_);
  layout.beginLayout();
  const QTextLine line = layout.createLine();
  layout.endLayout();
  QList<QGlyphRun> runs = layout.glyphRuns();
  for (QGlyphRun& run : runs) {
    QList<QPointF> positions = run.positions();
    for (QPointF& position : positions) {
      position.ry() -= line.ascent();
    }
    run.setPositions(positions);
  }
  return *standIns_.insert(code, runs);
}

qsizetype CellText::cells(const QString& text) {
  return cellsOf(text);
}

QRgb CellText::background(Colours colours) const {
  return backgrounds_[index(colours)];
}

QColor CellText::foreground(Colours colours) const {
  return foregrounds_[index(colours)];
}

CellText::Place CellText::place(double left) const {
  const int start = static_cast<int>(std::floor(left * tileRatio_));
  const int end = static_cast<int>(std::floor((left + cell_) * tileRatio_));
  return {start, std::max(1, end - start)};
}

void CellText::beginRow(int width, int height, int top, qreal ratio) {
  const int deviceHeight = std::max(1, qRound(height * ratio));
  if (ratio != tileRatio_ || deviceHeight != tileHeight_) {
    dropTiles();
    tileRatio_ = ratio;
    tileWidth_ = std::max(1, qCeil(cell_ * ratio));
    tileHeight_ = deviceHeight;
  }
  rowTop_ = top;
  rowBaseline_ = top + ascent_;
  const int deviceWidth = std::max(1, qCeil(width * ratio));
  rowDirect_ = false;
  // The target is taken only at one device pixel a pixel (see `beginPaint`).
  if (target_ != nullptr && ratio == 1) {
    const QPoint at = targetOffset_ + QPoint(0, top);
    const QRect row(at, QSize(deviceWidth, deviceHeight));
    // A row that the clip cuts into pieces (a control over the view) goes through the painter.
    const QRect* piece = nullptr;
    int pieces = 0;
    for (const QRect& rect : targetClip_) {
      if (rect.intersects(row)) {
        piece = &rect;
        ++pieces;
      }
    }
    if (pieces <= 1) {
      rowDirect_ = true;
      targetPart_ = piece != nullptr ? row & *piece : QRect();
      targetPartFrom_ = targetPart_.topLeft() - at;
    }
  }
  // Composed in an image of its own, which stays in the processor's cache from row to row, and
  // then copied out whole: the window's pixels are written once, line after line.
  if (row_.width() != deviceWidth || row_.height() != deviceHeight) {
    row_ = QImage(deviceWidth, deviceHeight, QImage::Format_RGB32);
  }
  row_.setDevicePixelRatio(ratio);
  pixels_ = row_.bits();
  stride_ = row_.bytesPerLine();
  fill({0, 0}, deviceWidth, background(Colours::Plain));
}

void CellText::beginPaint(QPainter& painter) {
  target_ = nullptr;
  QPaintEngine* engine = painter.paintEngine();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster || painter.hasClipping()) {
    return;
  }
  QPaintDevice* device = engine->paintDevice();
  if (device == nullptr || device->devType() != QInternal::Image) {
    return;
  }
  // Written only while no other image shares the pixels, which writing would copy away from
  // the painter.
  auto* image = static_cast<QImage*>(device);
  const bool opaque = image->format() == QImage::Format_RGB32 ||
                      image->format() == QImage::Format_ARGB32_Premultiplied;
  if (!opaque || !image->isDetached() || image->devicePixelRatio() != 1) {
    return;
  }
  const QTransform toDevice = painter.deviceTransform();
  const QPoint offset(qRound(toDevice.dx()), qRound(toDevice.dy()));
  const QRegion clip = engine->systemClip();
  if (toDevice.type() > QTransform::TxTranslate || QPointF(offset) != toDevice.map(QPointF()) ||
      clip.isEmpty()) {
    return;
  }
  target_ = image;
  targetOffset_ = offset;
  targetClip_ = clip & image->rect();
}

void CellText::add(double left, const QString& text, Colours colours) {
  if (colours == Colours::Selected) {
    fill(place(left), place(left + cell_ * static_cast<double>(cells(text))).x,
         background(colours));
  }
  qsizetype cell = 0;
  double previous = left;
  for (qsizetype index = 0; index < text.size(); ++index) {
    const QChar character = text[index];
    const bool pair = character.isHighSurrogate() && index + 1 < text.size();
    const char32_t code =
        pair ? QChar::surrogateToUcs4(character, text[index + 1]) : character.unicode();
    index += pair ? 1 : 0;
    const int wide = cellWidth(code);
    const double at = left + cell_ * static_cast<double>(cell);
    cell += wide;
    if (wide == 0) {
      addJoining(previous, at, code, colours);
      continue;
    }
    previous = at;
    if (code != U' ') {
      addCharacter(place(at), code, wide, colours);
    }
  }
}

void CellText::addCharacter(Place where, char32_t code, int wide, Colours colours) {
  if (isControlSymbol(code)) {
    copy(controlSymbolTile(code), where, colours);
    return;
  }
  if (code < latin1Tiles_.size()) {
    const Tile drawn = latin1Tile(static_cast<char16_t>(code));
    if (drawn.fits) {
      copy(drawn, where, colours);
      return;
    }
  }
  // Drawn at the cell's first whole pixel, as in the tile.
  const QPointF origin(where.x / tileRatio_, rowBaseline_);
  if (const std::uint32_t found = code > 0xFFFF ? 0 : glyph(QChar(static_cast<char16_t>(code)))) {
    const Tile drawn = tile(found, wide);
    if (drawn.fits) {
      copy(drawn, where, colours);
    } else {
      overlay(raw_, colours, {found}, {QPointF(0, 0)}, origin);
    }
    return;
  }
  const Tile drawn = standInTile(code, wide);
  if (drawn.fits) {
    copy(drawn, where, colours);
  } else {
    for (const QGlyphRun& standing : standIn(code)) {
      overlay(standing.rawFont(), colours, standing.glyphIndexes(), standing.positions(), origin);
    }
  }
}

// A mark goes over the character before it. Fonts draw it from one of two places: a mark of a
// fixed-pitch font takes a cell of its own and puts its ink back over the cell before, one of
// other fonts takes none and puts its ink over the character it follows.
void CellText::addJoining(double base, double after, char32_t code, Colours colours) {
  const std::uint32_t found = code > 0xFFFF ? 0 : glyph(QChar(static_cast<char16_t>(code)));
  const auto origin = [&](const QRawFont& font, std::uint32_t drawn) {
    const bool inkBefore = font.boundingRect(drawn).left() < 0;
    return QPointF(place(inkBefore ? after : base).x / tileRatio_, rowBaseline_);
  };
  if (found != 0) {
    overlay(raw_, colours, {found}, {QPointF(0, 0)}, origin(raw_, found));
    return;
  }
  for (const QGlyphRun& standing : standIn(code)) {
    const QList<quint32> glyphs = standing.glyphIndexes();
    const QPointF from = glyphs.isEmpty() ? QPointF(place(base).x / tileRatio_, rowBaseline_)
                                          : origin(standing.rawFont(), glyphs.front());
    overlay(standing.rawFont(), colours, glyphs, standing.positions(), from);
  }
}

void CellText::endRow(QPainter& painter) {
  if (rowDirect_) {
    putRow();
  } else {
    painter.drawImage(QPointF(0, rowTop_), row_);
  }
}

void CellText::putRow() {
  const auto bytes = std::size_t(targetPart_.width()) * sizeof(QRgb);
  const qsizetype stride = target_->bytesPerLine();
  uchar* to = target_->bits() + targetPart_.top() * stride + targetPart_.left() * sizeof(QRgb);
  const uchar* from = pixels_ + targetPartFrom_.y() * stride_ + targetPartFrom_.x() * sizeof(QRgb);
  for (int y = 0; y < targetPart_.height(); ++y, to += stride, from += stride_) {
    std::memcpy(to, from, bytes);
  }
}

void CellText::overlay(const QRawFont& font, Colours colours, const QList<quint32>& glyphs,
                       const QList<QPointF>& positions, QPointF origin) {
  auto found = std::find_if(overlays_.begin(), overlays_.end(), [&](const Overlay& gathered) {
    return gathered.colours == colours && gathered.font == font;
  });
  if (found == overlays_.end()) {
    found = overlays_.insert(overlays_.end(), Overlay{font, colours, {}, {}});
  }
  found->glyphs.append(glyphs);
  for (const QPointF& position : positions) {
    found->positions.append(position + origin);
  }
}

void CellText::finish(QPainter& painter) {
  target_ = nullptr;
  for (Overlay& gathered : overlays_) {
    if (gathered.glyphs.isEmpty()) {
      continue;
    }
    QGlyphRun glyphs;
    glyphs.setRawFont(gathered.font);
    glyphs.setGlyphIndexes(gathered.glyphs);
    glyphs.setPositions(gathered.positions);
    painter.setPen(foreground(gathered.colours));
    painter.drawGlyphRun(QPointF(0, 0), glyphs);
    // Kept with their room, so that the next paint allocates nothing.
    gathered.glyphs.clear();
    gathered.positions.clear();
  }
}

// A tile's key: the glyph or character, what kind it is by the bits above, and the cells it
// takes by the bits above those.
namespace {
constexpr std::uint64_t kStandInKey = std::uint64_t{1} << 32;
constexpr std::uint64_t kControlKey = std::uint64_t{2} << 32;
constexpr int kCellsShift = 36;
}  // namespace

CellText::Tile CellText::tile(std::uint32_t glyph, int wide) {
  return cachedTile(
      glyph | std::uint64_t(wide) << kCellsShift,
      [&](QPainter& painter, QPointF origin) {
        QGlyphRun run;
        run.setRawFont(raw_);
        run.setGlyphIndexes({glyph});
        run.setPositions({QPointF(0, 0)});
        painter.drawGlyphRun(origin, run);
      },
      wide);
}

CellText::Tile CellText::standInTile(char32_t code, int wide) {
  return cachedTile(
      std::uint64_t{code} | kStandInKey | std::uint64_t(wide) << kCellsShift,
      [&](QPainter& painter, QPointF origin) {
        for (const QGlyphRun& standing : standIn(code)) {
          painter.drawGlyphRun(origin, standing);
        }
      },
      wide);
}

// Drawn by the view itself, two cells wide: no default font has these glyphs.
CellText::Tile CellText::controlSymbolTile(char32_t code) {
  constexpr int kWide = 2;
  return cachedTile(
      std::uint64_t{code} | kControlKey,
      [&](QPainter& painter, QPointF origin) {
        const QRectF box(origin.x(), origin.y() - ascent_, cell_ * kWide, tileHeight_ / tileRatio_);
        drawControlSymbol(painter, box, code, font_);
      },
      kWide);
}

CellText::Tile CellText::latin1Tile(char16_t unit) {
  if (!latin1Known_[unit]) {
    const std::uint32_t found = glyph(QChar(unit));
    latin1Tiles_[unit] = found != 0 ? tile(found, 1) : standInTile(unit, 1);
    latin1Known_[unit] = true;
  }
  return latin1Tiles_[unit];
}

void CellText::dropTiles() {
  tiles_.clear();
  coverage_.clear();
  for (std::vector<QRgb>& shaded : shaded_) {
    shaded.clear();
  }
  latin1Known_.fill(false);
}

template <typename Ink>
CellText::Tile CellText::cachedTile(std::uint64_t key, Ink ink, int wide) {
  const auto cached = tiles_.constFind(key);
  if (cached != tiles_.cend()) {
    return *cached;
  }
  if (tiles_.size() >= kMaxTiles) {
    dropTiles();
  }
  return *tiles_.insert(key, drawTile(ink, wide));
}

// Draws the ink in white on black in the middle of a larger piece, which gives its coverage of
// each pixel. Ink outside the cell, or in colour (subpixel antialiasing), takes no tile. Where
// the cell width has a fraction, the cell's last column of pixels may be the next cell's first:
// ink there is kept, as a glyph drawn at that place would show it. A tile keeps only the rows
// and columns that its ink covers.
template <typename Ink>
CellText::Tile CellText::drawTile(Ink ink, int wide) {
  const int width = tileWidth_;
  const int height = tileHeight_;
  QImage scratch((2 + wide) * width, 3 * height, QImage::Format_RGB32);
  scratch.fill(Qt::black);
  scratch.setDevicePixelRatio(tileRatio_);
  {
    QPainter painter(&scratch);
    painter.setPen(Qt::white);
    ink(painter, QPointF(width / tileRatio_, height / tileRatio_ + ascent_));
  }
  const QRect cell(width, height, wide * width, height);
  QRect inked;
  for (int y = 0; y < scratch.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(scratch.constScanLine(y));
    for (int x = 0; x < scratch.width(); ++x) {
      const QRgb pixel = line[x] & 0xFFFFFF;
      if (pixel == 0) {
        continue;
      }
      if (!cell.contains(x, y) || qRed(pixel) != qGreen(pixel) || qGreen(pixel) != qBlue(pixel)) {
        return {};
      }
      inked |= QRect(x, y, 1, 1);
    }
  }
  Tile drawn{true,          coverage_.size(), inked.left() - width, inked.top() - height,
             inked.width(), inked.height()};
  for (int y = inked.top(); y <= inked.bottom(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(scratch.constScanLine(y));
    for (int x = inked.left(); x <= inked.right(); ++x) {
      coverage_.push_back(static_cast<std::uint8_t>(qRed(line[x])));
    }
  }
  shadeTiles(drawn.offset);
  return drawn;
}

QRgb* CellText::line(int y) const {
  return reinterpret_cast<QRgb*>(pixels_ + qsizetype(y) * stride_);
}

QRect CellText::inRow(const QRect& area) const {
  return area & row_.rect();
}

void CellText::fill(Place from, int toX, QRgb colour) {
  const QRect part = inRow(QRect(from.x, 0, toX - from.x, tileHeight_));
  if (part.isEmpty()) {
    return;
  }
  // Lines are filled by copying one filled line, which the C library does many pixels at a
  // time; a loop of stores took more than all the glyphs of the row.
  const auto count = std::size_t(part.width());
  if (fillColour_ != colour || filled_.size() < count) {
    filled_.assign(std::max(count, filled_.size()), colour);
    fillColour_ = colour;
  }
  for (int y = part.top(); y <= part.bottom(); ++y) {
    std::memcpy(line(y) + part.left(), filled_.data(), count * sizeof(QRgb));
  }
}

// A line of a tile is a few pixels: copied inline, four at a time and the rest by an overlapping
// copy of the last four, where a call to copy each one cost more than all the rest of a row.
void CellText::copyPixels(QRgb* to, const QRgb* from, int count) {
  if (count < 4) {
    for (int x = 0; x < count; ++x) {
      to[x] = from[x];
    }
    return;
  }
  constexpr std::size_t kFour = 4 * sizeof(QRgb);
  int x = 0;
  for (; x + 4 <= count; x += 4) {
    std::memcpy(to + x, from + x, kFour);
  }
  if (x < count) {
    std::memcpy(to + count - 4, from + count - 4, kFour);
  }
}

void CellText::copy(Tile tile, Place place, Colours colours) {
  const int left = place.x + tile.left;
  const QRect part = inRow(QRect(left, tile.top, tile.width, tile.height));
  if (part.isEmpty()) {
    return;
  }
  // No coverage is the cell's own background, which the shades start with.
  const QRgb* shaded = shaded_[index(colours)].data() + tile.offset +
                       std::size_t((part.top() - tile.top) * tile.width + (part.left() - left));
  auto* to = reinterpret_cast<uchar*>(line(part.top()) + part.left());
  for (int y = part.top(); y <= part.bottom(); ++y, shaded += tile.width, to += stride_) {
    copyPixels(reinterpret_cast<QRgb*>(to), shaded, part.width());
  }
}

}  // namespace quillet
