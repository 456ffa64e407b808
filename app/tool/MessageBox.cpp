#include "app/tool/MessageBox.h"

#include <QApplication>
#include <QStringList>

namespace quillet {

namespace {

// What a box shows at most before it grows past a screen: lines, characters in all, and the
// characters of one word, which the box cannot break onto a second line.
constexpr qsizetype kMaxLines = 20;
constexpr qsizetype kMaxLength = 2000;
constexpr qsizetype kMaxWord = 80;
const QString kEllipsis = QStringLiteral("\u2026");

QString shortenedWord(const QString& word) {
  if (word.size() <= kMaxWord) {
    return word;
  }
  const qsizetype kept = (kMaxWord - 1) / 2;
  return word.left(kept) + kEllipsis + word.right(kept);
}

QString shortenedLine(const QString& line) {
  QStringList words = line.split(u' ');
  for (QString& word : words) {
    word = shortenedWord(word);
  }
  return words.join(u' ');
}

}  // namespace

QString shortenedForBox(const QString& message) {
  const QStringList lines = message.split(u'\n');
  QStringList shown;
  for (qsizetype index = 0; index < std::min(lines.size(), kMaxLines); ++index) {
    shown.append(shortenedLine(lines[index]));
  }
  QString text = shown.join(u'\n');
  if (text.size() > kMaxLength) {
    text = text.left(kMaxLength) + kEllipsis;
  } else if (lines.size() > kMaxLines) {
    text += u'\n' + kEllipsis;
  }
  return text;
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
