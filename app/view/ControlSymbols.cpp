#include "app/view/ControlSymbols.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPen>

#include <array>

#include "app/view/CellWidth.h"

namespace quillet {

namespace {

constexpr char32_t kFirstSymbol = 0x2400;
constexpr char32_t kDeleteSymbol = 0x2421;

// The names of the bytes 0 to 31, as ASCII gives them.
constexpr std::array<const char*, 32> kNames{"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                             "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                             "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                             "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

}  // namespace

QString controlSymbolName(char32_t code) {
  if (!isControlSymbol(code)) {
    return {};
  }
  return QString::fromLatin1(code == kDeleteSymbol ? "DEL" : kNames[code - kFirstSymbol]);
}

void drawControlSymbol(QPainter& painter, const QRectF& box, char32_t code, const QFont& font) {
  const QString name = controlSymbolName(code);
  // A thin frame just inside the cells, so that two symbols side by side stay apart.
  const QRectF frame = box.adjusted(1, 2, -1, -2);
  QPen pen = painter.pen();
  pen.setWidthF(1);
  pen.setCosmetic(true);
  painter.setPen(pen);
  painter.drawRect(frame.adjusted(0.5, 0.5, -0.5, -0.5));
  // The letters as large as three of them fit in the frame, and no larger than the view's own.
  QFont small = font;
  small.setStretch(QFont::Condensed);
  const qreal room = frame.width() - 2;
  qreal size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
  for (; size > 5; size -= 0.5) {
    small.setPixelSize(static_cast<int>(size));
    if (QFontMetricsF(small).horizontalAdvance(name) <= room &&
        QFontMetricsF(small).height() <= frame.height()) {
      break;
    }
  }
  small.setPixelSize(static_cast<int>(size));
  painter.setFont(small);
  painter.drawText(frame, Qt::AlignCenter, name);
}

}  // namespace quillet
