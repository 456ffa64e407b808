// A read-only view of the bytes received from the port, as text or as hexadecimal values.
//
// A device can talk at 921600 baud for hours, so the views read the received bytes from one
// store that keeps them once, compactly, and derive what is drawn (characters or hex digits, the
// wrap at the view's width) for the visible rows only: taking in data costs the same per byte
// whatever the view already holds. The view shows what a plain text widget would show: the same
// characters and line breaks, wrapped at its width, scrolled to the end after new data, and text
// that can be selected and copied. New data is shown at the next frame of the screen, not at
// each data call: a view is never more than one frame behind its store, and data that comes
// a frame or more after the last frame is shown at once.
//
// A text view wraps what it holds again (at a new width or reading) in slices between the
// paints when it holds too much to wrap at once; until the wrap is whole, it shows the rows
// around the place shown, wrapped there on demand, and its scroll bar stands for that place's
// share of the bytes, as a pager does: Home, End, a page or a drag anywhere shows at once.
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <memory>
#include <string>

#include "app/view/Directions.h"
#include "app/view/LineTimes.h"
#include "app/view/ReceivedBytes.h"
#include "app/view/TextContent.h"

class QMenu;

namespace quillet {

class ReceivedView : public QAbstractScrollArea {
  Q_OBJECT
  // The whole text shown, as a plain text widget would give it (line breaks as "\n").
  Q_PROPERTY(QString plainText READ plainText)

 public:
  enum class Mode {
    // The bytes as characters, in UTF-8 or one a byte (see `TextContent`), CR as a line
    // break; the bytes below 32 but CR are left out.
    Text,
    // Every byte as two upper-case hex digits and a blank; no line breaks of its own.
    Hex,
  };

  // A view with a store of its own.
  explicit ReceivedView(Mode mode, QWidget* parent = nullptr);
  // A view of a store that others share; `follow` tells it that the store has grown.
  ReceivedView(Mode mode, std::shared_ptr<ReceivedBytes> bytes, QWidget* parent = nullptr);
  ~ReceivedView() override;

  Mode mode() const;
  // Adds what one data call brought to the view's store and follows it.
  void appendBytes(const std::string& bytes);
  // Takes in what the store received since: the text and rows at once, the scroll to the end
  // and the drawing at the next frame.
  void follow();
  // Data came that the screen does not show yet: its frame is due, or that frame's paint.
  bool framePending() const;
  // The time from one frame of the view's screen to the next.
  int frameMilliseconds() const;
  // How a text view reads its bytes (UTF-8 unless set): everything held is read again.
  void setTextEncoding(TextContent::Encoding encoding);
  // Whether a text view shows the control bytes as symbols (see `TextContent`).
  void setShowControls(bool show);
  // Whether a text view starts each line with the time its first byte came, from `times` (which
  // must outlive the view), or shows no times when null.
  void setLineTimes(const LineTimes* times);
  // Which side each byte of the store comes from, from `directions` (which must outlive the
  // view), or all received when null: the bytes we sent show in `sentColour`, and in a text view
  // each side's turn starts a row (see `TextContent`).
  void setDirections(const Directions* directions);
  static QColor sentColour(const QPalette& palette);
  // Selects the next place in a text view that shows `wanted`, after the selection or else
  // from the start, and scrolls it into view. False when there is none.
  bool find(const QString& wanted);
  // Starts the same search, in slices between the window's other work once it has read for a
  // frame: `findProgress` tells how far it got, `findFinished` whether it found a place (which it
  // then selects). A search that needs no more than one slice ends before this returns. A new
  // search, `stopFind`, a clear or a new reading of the text ends one under way.
  void startFind(const QString& wanted);
  void stopFind();
  bool finding() const;
  // Empties the view; the next data starts it again. A view with its own store frees the bytes.
  void clear();
  QString plainText() const;
  // The selected text, as copied to the clipboard (Ctrl+C or the context menu's Copy).
  QString selectedText() const;
  void selectAll();
  // Puts the selected text on the clipboard, as Ctrl+C does; without a selection it does nothing.
  void copy();
  // A new menu with the view's "Copy" and "Select All", as its context menu shows them.
  QMenu* createStandardContextMenu(QWidget* parent = nullptr);

  // The wrap as drawn at the current width: the number of rows of the whole text, the characters
  // a row holds, and one row's text without its line break.
  qint64 rowCount() const;
  int columnCount() const;
  QString rowText(qint64 row) const;
  // The rows in view, top to bottom, as `rowText` gives a row: while a text view holding much
  // wraps again in slices, rows around the place shown, which its scroll bar then stands for by
  // their place in the bytes (see `TextPager`).
  QStringList rowsInView() const;
  // Whether a text view is still wrapping what it holds again, in slices.
  bool rewrapping() const;
  // How many bytes and characters the layout has looked at since the view was made. New data
  // adds in proportion to what it brings and what is on screen, never to what the view holds.
  quint64 layoutWork() const;

 signals:
  void findProgress(int percent);
  void findFinished(bool found);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  ReceivedView(Mode mode, std::shared_ptr<ReceivedBytes> bytes, QWidget* parent, bool ownsBytes);

  struct Private;
  std::unique_ptr<Private> d_;
};

}  // namespace quillet
