// The badge is drawn from strokes on a 100 by 100 grid rather than read from a picture file or
// set in a font: it needs no image plugin, looks the same on every machine whatever fonts are
// installed, and stays sharp at any size. The desktop's icon is written from the same strokes.
#include "app/tool/Badge.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <array>
#include <vector>

namespace quillet {
namespace {

const QColor kSlateBlue(0x48, 0x3D, 0x8B);
constexpr qreal kGrid = 100;
constexpr qreal kTextStroke = 4;
constexpr qreal kShellStroke = 4;
constexpr qreal kPinRadius = 3.5;

// The glyph "2", which the lettering holds twice, with its left edge at `left`.
void addTwo(QPainterPath& path, qreal left) {
  path.moveTo(left, 17);
  path.cubicTo(left + 0.5, 13.5, left + 3, 12, left + 5, 12);
  path.cubicTo(left + 8, 12, left + 10, 14, left + 10, 17.5);
  path.cubicTo(left + 10, 22, left + 4, 27, left, 36);
  path.lineTo(left + 10.5, 36);
}

// "RS-232", each glyph a centre line from 12 (top) to 36 (baseline).
QPainterPath lettering() {
  QPainterPath path;
  // R
  path.moveTo(10, 36);
  path.lineTo(10, 12);
  path.lineTo(15, 12);
  path.arcTo(9, 12, 12, 12, 90, -180);
  path.lineTo(10, 24);
  path.moveTo(15, 24);
  path.lineTo(21, 36);
  // S
  path.moveTo(35, 16);
  path.cubicTo(34, 13, 32, 12, 30, 12);
  path.cubicTo(27, 12, 25, 14, 25, 18);
  path.cubicTo(25, 21.5, 28, 23, 30, 24);
  path.cubicTo(33, 25, 35, 27, 35, 30);
  path.cubicTo(35, 34, 33, 36, 30, 36);
  path.cubicTo(27, 36, 25.5, 34.5, 25, 32);
  // -
  path.moveTo(40, 25);
  path.lineTo(46, 25);
  addTwo(path, 51);
  // 3
  path.moveTo(65.5, 15);
  path.cubicTo(66.5, 13, 68.5, 12, 70.5, 12);
  path.cubicTo(73.5, 12, 75.5, 14, 75.5, 17.5);
  path.cubicTo(75.5, 21, 73, 23.5, 69.5, 23.5);
  path.cubicTo(73.5, 23.5, 76, 26.5, 76, 30);
  path.cubicTo(76, 34, 73.5, 36, 70.5, 36);
  path.cubicTo(68, 36, 66, 34.5, 65.5, 33);
  addTwo(path, 80);
  return path;
}

// The shell of a nine-pin D-sub connector seen from the front: wide side up.
QPainterPath shell() {
  QPainterPath path;
  path.moveTo(12, 50);
  path.lineTo(88, 50);
  path.lineTo(78, 86);
  path.lineTo(22, 86);
  path.closeSubpath();
  return path;
}

// Five pins over four.
QPainterPath pins() {
  QPainterPath path;
  for (qreal x : {26, 38, 50, 62, 74})
    path.addEllipse(QPointF(x, 61), kPinRadius, kPinRadius);
  for (qreal x : {32, 44, 56, 68})
    path.addEllipse(QPointF(x, 75), kPinRadius, kPinRadius);
  return path;
}

void drawBadge(QPainter& painter, qreal side) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(side / kGrid, side / kGrid);
  QPen pen(Qt::white, kTextStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.strokePath(lettering(), pen);
  pen.setWidthF(kShellStroke);
  painter.strokePath(shell(), pen);
  painter.fillPath(pins(), Qt::white);
}

// Drawn into an image, which needs no window system, so that the build's icon writer draws it
// too; a null image for an empty box, without a painter on it.
QImage imageAt(int pixels) {
  if (pixels <= 0)
    return QImage();
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(kSlateBlue);
  {
    QPainter painter(&image);
    drawBadge(painter, pixels);
  }
  return image;
}

QPixmap drawnAt(int pixels) {
  return QPixmap::fromImage(imageAt(pixels));
}

void appendLittleEndian(QByteArray& bytes, quint32 value, int size) {
  for (int i = 0; i < size; ++i)
    bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The path in SVG's path syntax: the painter path's elements are moves, lines and cubic curves
// (an arc is already curves), which SVG takes as they are.
QByteArray svgPathData(const QPainterPath& path) {
  QByteArray data;
  const auto point = [](const QPainterPath::Element& e) {
    return QByteArray::number(e.x, 'g', 6) + ',' + QByteArray::number(e.y, 'g', 6);
  };
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element& e = path.elementAt(i);
    if (e.isMoveTo())
      data += (data.isEmpty() ? "M" : " M") + point(e);
    else if (e.isLineTo())
      data += " L" + point(e);
    else if (e.isCurveTo()) {
      data +=
          " C" + point(e) + ' ' + point(path.elementAt(i + 1)) + ' ' + point(path.elementAt(i + 2));
      i += 2;
    }
  }
  return data;
}

}  // namespace

QPixmap rs232Badge(int side) {
  // Drawn at the screen's pixel density so that the badge is sharp on a high-DPI display too.
  const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
  QPixmap pixmap = drawnAt(qRound(side * ratio));
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

QIcon applicationIcon() {
  QIcon icon;
  for (int side : {16, 32, 48, 64, 128, 256})
    icon.addPixmap(drawnAt(side));
  return icon;
}

QByteArray badgeSvg() {
  const QByteArray colour = kSlateBlue.name(QColor::HexRgb).toUpper().toLatin1();
  QByteArray svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
      "viewBox=\"0 0 100 100\">\n"
      "  <title>Quillet</title>\n"
      "  <rect width=\"100\" height=\"100\" fill=\"" +
      colour + "\"/>\n";
  svg += "  <g fill=\"none\" stroke=\"#FFFFFF\" stroke-width=\"" + QByteArray::number(kTextStroke) +
         "\" stroke-linecap=\"round\" stroke-linejoin=\"round\">\n"
         "    <path d=\"" +
         svgPathData(lettering()) + "\"/>\n    <path d=\"" + svgPathData(shell()) +
         " Z\" stroke-width=\"" + QByteArray::number(kShellStroke) + "\"/>\n  </g>\n";
  svg += "  <path fill=\"#FFFFFF\" d=\"" + svgPathData(pins()) + "\"/>\n</svg>\n";
  return svg;
}

QByteArray badgeIco() {
  // An icon directory of PNG images, which every Windows since Vista reads: a header, one
  // entry a size, then the images. A side of 256 is written as 0.
  const std::array<int, 5> sides{16, 32, 48, 64, 256};
  std::vector<QByteArray> images;
  for (int side : sides) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    imageAt(side).save(&buffer, "PNG");
    images.push_back(png);
  }
  QByteArray ico;
  appendLittleEndian(ico, 0, 2);  // reserved
  appendLittleEndian(ico, 1, 2);  // an icon, not a cursor
  appendLittleEndian(ico, static_cast<quint32>(sides.size()), 2);
  quint32 offset = static_cast<quint32>(6 + 16 * sides.size());
  for (std::size_t i = 0; i < sides.size(); ++i) {
    const quint32 side = static_cast<quint32>(sides[i] % 256);
    appendLittleEndian(ico, side, 1);
    appendLittleEndian(ico, side, 1);
    appendLittleEndian(ico, 0, 2);   // no palette, reserved
    appendLittleEndian(ico, 1, 2);   // colour planes
    appendLittleEndian(ico, 32, 2);  // bits a pixel
    appendLittleEndian(ico, static_cast<quint32>(images[i].size()), 4);
    appendLittleEndian(ico, offset, 4);
    offset += static_cast<quint32>(images[i].size());
  }
  for (const QByteArray& image : images)
    ico += image;
  return ico;
}

}  // namespace quillet
