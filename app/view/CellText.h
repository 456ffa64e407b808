// Text drawn in cells, as the received views show it in a fixed-pitch font: straight from the
// font's glyphs, without the shaping that general text needs. A character takes the cells that
// terminals give it (CellWidth.h): a wide one two, a mark none (it goes over the one before).
//
// At 921600 baud both views show a page of new rows at every frame. Blending glyph after glyph
// onto the background cost more than all the rest of a frame, so a row is composed from tiles
// (a character's ink, drawn once, kept shaded in both kinds of cell and then copied) in an image
// of its own, which stays in the processor's cache from row to row. The row is then copied
// straight into the window's image where the painter allows, else drawn by the painter. A character
// that the font lacks gets the tile of what plain text draws for it. Ink that leaves its cell is
// drawn over the rows afterwards, as plain text draws it.
#pragma once

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRawFont>
#include <QRect>
#include <QRegion>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

class QPainter;
class QPalette;

namespace quillet {

class CellText {
 public:
  // Sent cells show what we sent beside what came: on the plain background, in `sentColour`.
  enum class Colours { Plain, Selected, Sent };

  void setFont(const QFont& font, double cellWidth);
  // Plain cells in the palette's base and text colours, selected ones in its highlight and
  // highlighted text; tiles are drawn again only when a colour changed.
  void setPalette(const QPalette& palette);
  // A blue that reads well on the palette's base, light or dark, and stands apart from its text.
  static QColor sentColour(const QPalette& palette);

  // Starts a paint with `painter`. Where it paints on a plain image that it only moves, rows are
  // copied straight into that image, which spares each row the painter; each other row (on
  // another device, or cut by the clip into pieces) is drawn by the painter.
  void beginPaint(QPainter& painter);
  // Starts a row `width` by `height` whose top is at `top`, at `ratio` device pixels a pixel,
  // all in the plain background.
  void beginRow(int width, int height, int top, qreal ratio);
  // Adds `text` from `left`, each character in the cells that `cellWidth` gives it, in
  // `colours`, background included.
  void add(double left, const QString& text, Colours colours);
  void endRow(QPainter& painter);
  // Draws what no tile could show, over the rows: call once, after the last row of a paint,
  // which it ends.
  void finish(QPainter& painter);

  // The cells `text` takes (see CellWidth.h).
  static qsizetype cells(const QString& text);

 private:
  // Glyphs of one font gathered to be drawn together over the rows: one call for all of a
  // paint in one colour costs far less than one a character.
  struct Overlay {
    QRawFont font;
    Colours colours;
    QList<quint32> glyphs;
    QList<QPointF> positions;
  };
  // The columns of device pixels of one cell: from `x`, `width` of them.
  struct Place {
    int x;
    int width;
  };
  // A cell's ink as the coverage of its pixels, from `offset` in `coverage_`: `width` by
  // `height` of them from `left` and `top` of the cell; or that its ink leaves its cell.
  struct Tile {
    bool fits = false;
    std::size_t offset = 0;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
  };

  // The font's glyph for a character, or 0 when it has none.
  std::uint32_t glyph(QChar character) const;
  // What plain text draws for a character the font lacks, placed from the left end of the
  // baseline; looked up once a character.
  const QList<QGlyphRun>& standIn(char32_t code) const;
  Place place(double left) const;
  // Adds the character `code`, `wide` cells from `where`.
  void addCharacter(Place where, char32_t code, int wide, Colours colours);
  // Adds a character that takes no cell over the one before it, which starts at `base`; the
  // next cell starts at `after`.
  void addJoining(double base, double after, char32_t code, Colours colours);
  // The `wide` cells of `glyph`, or of a character the font lacks; one that does not fit shows
  // nothing.
  Tile tile(std::uint32_t glyph, int wide);
  Tile standInTile(char32_t code, int wide);
  // The two cells of a control byte's symbol (see ControlSymbols.h).
  Tile controlSymbolTile(char32_t code);
  // The tile of a character up to U+00FF, looked up once: most received bytes show as one.
  Tile latin1Tile(char16_t unit);
  void dropTiles();
  // The tile of `key`, `wide` cells, drawn by `ink(painter, origin)` the first time.
  template <typename Ink>
  Tile cachedTile(std::uint64_t key, Ink ink, int wide);
  template <typename Ink>
  Tile drawTile(Ink ink, int wide);
  // The row's line `y` of device pixels, from the row's left end.
  QRgb* line(int y) const;
  // The part of `area`, in the row's own pixels, that lies in the row.
  QRect inRow(const QRect& area) const;
  // Fills the row's cells from `from` up to column `toX`, every line of them.
  void fill(Place from, int toX, QRgb colour);
  // Gives `shaded_` the colours of `coverage_` from `from` on.
  void shadeTiles(std::size_t from);
  // Puts the tile's ink into the row, in `colours`.
  void copy(Tile tile, Place place, Colours colours);
  // Copies the composed row into the target.
  void putRow();
  static void copyPixels(QRgb* to, const QRgb* from, int count);
  QRgb background(Colours colours) const;
  QColor foreground(Colours colours) const;
  // Adds glyphs of `font` from `origin` to what is drawn over the rows.
  void overlay(const QRawFont& font, Colours colours, const QList<quint32>& glyphs,
               const QList<QPointF>& positions, QPointF origin);

  QFont font_;
  QRawFont raw_;
  double cell_ = 1;
  double ascent_ = 0;
  static constexpr std::size_t kKinds = 3;
  std::array<QRgb, kKinds> backgrounds_{};
  std::array<QColor, kKinds> foregrounds_;
  // The colour of each coverage of ink in each kind of cell.
  std::array<std::array<QRgb, 256>, kKinds> shades_{};
  // Glyphs of the characters up to U+00FF, looked up once; 0 for "not looked up yet" is kept
  // apart by `known_`.
  mutable std::array<std::uint32_t, 256> latin1_{};
  mutable std::array<bool, 256> known_{};
  mutable QHash<char16_t, std::uint32_t> others_;
  mutable QHash<char32_t, QList<QGlyphRun>> standIns_;

  // Tiles by glyph, for cells of `tileWidth_` by `tileHeight_` device pixels, their coverage one
  // after the other in `coverage_`: a frame reads them from memory that other programs had
  // meanwhile, so they are kept few (glyphs at whole pixels, in no colour) and small.
  QHash<std::uint64_t, Tile> tiles_;
  std::vector<std::uint8_t> coverage_;
  // The coverage as the colours of each kind of cell, so that a row is composed by plain
  // copies; shaded again when a tile comes or a colour changes.
  std::array<std::vector<QRgb>, kKinds> shaded_;
  std::array<Tile, 256> latin1Tiles_{};
  std::array<bool, 256> latin1Known_{};
  qreal tileRatio_ = 0;
  int tileWidth_ = 0;
  int tileHeight_ = 0;
  // The painter's image, when rows are copied straight into it: where the painted widget's
  // top left is in it, and the part of it that the paint may change.
  QImage* target_ = nullptr;
  QPoint targetOffset_;
  QRegion targetClip_;
  // The row being composed: its pixels and the bytes from one line of them to the next.
  QImage row_;
  uchar* pixels_ = nullptr;
  qsizetype stride_ = 0;
  // Whether the row goes straight into the target, and if so, to which part of it (which the
  // paint may change), and where that part starts in the row.
  bool rowDirect_ = false;
  QRect targetPart_;
  QPoint targetPartFrom_;
  // A line of pixels in `fillColour_`, copied to fill.
  std::vector<QRgb> filled_;
  QRgb fillColour_ = 0;
  int rowTop_ = 0;
  double rowBaseline_ = 0;
  // What is drawn over the rows at the end of the paint.
  std::vector<Overlay> overlays_;
};

}  // namespace quillet
