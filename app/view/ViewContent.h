// What a received view holds and how it wraps, apart from drawing: the characters of the whole
// text, addressed by positions, and its rows at a given number of columns. Each kind of view
// (text, hex) derives its characters from the one store of received bytes.
//
// Positions are a content's own: between two characters, ordered as the text reads. A span of
// positions covers the characters between its ends.
#pragma once

#include <QString>

#include <cstdint>

#include "app/view/ReceivedBytes.h"

namespace quillet {

struct Span {
  Pos begin = 0;
  Pos end = 0;
};

class ViewContent {
 public:
  virtual ~ViewContent() = default;

  // Takes in the bytes that the store received since the last call: costs in proportion to them.
  virtual void follow() = 0;
  // Forgets what was shown: the text starts again empty, at the store's end.
  virtual void clear() = 0;
  // Re-wraps what is held: what a content cannot wrap at once it wraps in slices, as
  // `rewrapSome` is called while `rewrapping`.
  virtual void setColumns(int columns) = 0;
  virtual bool rewrapping() const { return false; }
  // Wraps about `bytes` more; true once the wrap is whole, when rows may have come before the
  // rows there were.
  virtual bool rewrapSome(Pos /*bytes*/) { return false; }

  // The positions before the first character and after the last.
  virtual Pos begin() const = 0;
  virtual Pos end() const = 0;
  virtual Pos rowCount() const = 0;
  // The row's characters, without the line break that may end it.
  virtual Span row(Pos index) const = 0;
  virtual Pos rowOf(Pos position) const = 0;
  // The position before the character `column` places into the row, or the row's end.
  virtual Pos positionInRow(Pos row, Pos column) const = 0;
  // How many characters of its row lie before `position`.
  virtual Pos columnOf(Pos position) const = 0;
  // The characters of `span`, a line break as "\n".
  virtual QString text(Span span) const = 0;
  // What is shown before the row's characters (a text view's timestamp); it has no positions of
  // its own, and the row's columns count it.
  virtual QString lead(Pos /*row*/) const { return {}; }

  // How many bytes and characters the content has looked at since it was made.
  std::uint64_t work() const { return work_; }

 protected:
  // Counts what a call looked at, reading calls too.
  void addWork(std::uint64_t amount) const { work_ += amount; }

 private:
  mutable std::uint64_t work_ = 0;
};

}  // namespace quillet
