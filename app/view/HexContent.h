// The hex view's content: every byte as two upper-case hex digits and a blank ("0D "). All values
// are alike, so a row holds a fixed number of them and rows are found by arithmetic; a position
// is a character's place, three to a byte, counted from the store's first byte ever, so that a
// place stays the same byte's when the store drops its oldest.
//
// Where the history holds both sides (`Directions`), each side's turn starts a row, as in the
// text view; the values of a span still run on without a break.
#pragma once

#include "app/view/Directions.h"
#include "app/view/TurnRows.h"
#include "app/view/ViewContent.h"

namespace quillet {

class HexContent final : public ViewContent {
 public:
  explicit HexContent(const ReceivedBytes& bytes);

  // Starts a row at each change of side in `directions` (which must outlive the content), or
  // at none when null.
  void setDirections(const Directions* directions);

  void follow() override;
  void clear() override;
  void setColumns(int columns) override;
  Pos begin() const override { return 3 * first_; }
  Pos end() const override { return 3 * shown_; }
  Pos rowCount() const override;
  Span row(Pos index) const override;
  Pos rowOf(Pos position) const override;
  Pos positionInRow(Pos row, Pos column) const override;
  Pos columnOf(Pos position) const override;
  QString text(Span span) const override;

 private:
  // Whether rows start at turns: more than one turn is held.
  bool byTurns() const { return directions_ != nullptr && turns_.turns(); }

  const ReceivedBytes& bytes_;
  const Directions* directions_ = nullptr;
  TurnRows turns_;
  // The first byte shown and one past the last.
  Pos first_ = 0;
  Pos shown_ = 0;
  Pos perRow_ = 1;
};

}  // namespace quillet
