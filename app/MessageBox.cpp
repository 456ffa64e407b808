#include "app/MessageBox.h"

#include <QApplication>
#include <QStringList>

namespace quillet {

namespace {

// What a box shows at most before it grows past a screen: lines and characters a line.
constexpr qsizetype kMaxLines = 12;
constexpr qsizetype kMaxLineLength = 160;
const QString kEllipsis = QStringLiteral("\u2026");

QString shortenedLine(const QString& line) {
  if (line.size() <= kMaxLineLength) {
    return line;
  }
  const qsizetype kept = (kMaxLineLength - 1) / 2;
  return line.left(kept) + kEllipsis + line.right(kept);
}

}  // namespace

QString shortenedForBox(const QString& message) {
  const QStringList lines = message.split(u'\n');
  QStringList shown;
  for (qsizetype index = 0; index < std::min(lines.size(), kMaxLines); ++index) {
    shown.append(shortenedLine(lines[index]));
  }
  if (lines.size() > kMaxLines) {
    shown.append(kEllipsis);
  }
  return shown.join(u'\n');
}

void showMessageBox(QMessageBox::Icon icon, const QString& message, QWidget* parent,
                    const QString& name) {
  const QString shown = shortenedForBox(message);
  QMessageBox box(icon, QApplication::applicationName(), shown, QMessageBox::Ok, parent);
  box.setObjectName(name);
  // Shown as plain text: a port name or an OS reason is no markup.
  box.setTextFormat(Qt::PlainText);
  if (shown != message) {
    box.setDetailedText(message);
  }
  box.exec();
}

}  // namespace quillet
