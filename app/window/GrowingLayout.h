// How the window's controls follow a client area larger than the designed one. At the designed
// size every control sits exactly where the form puts it; a larger client area gives its added
// width to the send edit and the three views, and its added height to the three views, a third
// each; the controls at the right edge follow it, and what lies below a view moves down with
// its growth. The window never gets smaller than designed, so nothing here shrinks.
#pragma once

#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

namespace quillet {

// What one control does when the client area grows.
struct Follow {
  // Moves with the right edge.
  bool right = false;
  // Takes the added width.
  bool wide = false;
  // Moves down by the added height of the views above it: 0 to 3 of them, from the top.
  int viewsAbove = 0;
  // Takes the added height of the view it is: 0, 1 or 2 from the top; -1 for a control that
  // is no view.
  int view = -1;
};

// The added height that the view `view` (0, 1 or 2 from the top) takes of `addedHeight`: a
// third each, the last one taking what does not divide.
int viewGrowth(int view, int addedHeight);

// Where a control whose designed geometry is `designed` goes when the client area is `added`
// larger than designed.
QRect grownGeometry(const QRect& designed, const Follow& follow, const QSize& added);

// The controls that follow the client area, with their designed geometry.
class GrowingLayout {
 public:
  // Takes `widget`'s geometry now as its designed one.
  void add(QWidget* widget, const Follow& follow);
  // Places every control for a client area `added` larger than designed.
  void place(const QSize& added) const;

 private:
  struct Item {
    QWidget* widget;
    QRect designed;
    Follow follow;
  };
  std::vector<Item> items_;
};

}  // namespace quillet
