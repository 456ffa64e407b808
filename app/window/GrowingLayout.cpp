/*
 * Computes each control's rectangle from its designed one, never its current one, so repeated
 * resizes do not drift.
 */
#include "app/window/GrowingLayout.h"

#include <QWidget>

namespace quillet {

namespace {
constexpr int kViews = 3;
}  // namespace

int viewGrowth(int view, int addedHeight) {
  const int share = addedHeight / kViews;
  // 11 added gives 3, 3 and 5, which sum to 11.
  return view == kViews - 1 ? addedHeight - share * (kViews - 1) : share;
}

QRect grownGeometry(const QRect& designed, const Follow& follow, const QSize& added) {
  QRect grown = designed;
  int down = 0;
  // Sums the shares those views take, so the designed gaps stay.
  for (int view = 0; view < follow.viewsAbove; ++view) {
    down += viewGrowth(view, added.height());
  }
  grown.translate(follow.right ? added.width() : 0, down);
  if (follow.wide) {
    grown.setWidth(designed.width() + added.width());
  }
  if (follow.view >= 0) {
    grown.setHeight(designed.height() + viewGrowth(follow.view, added.height()));
  }
  return grown;
}

void GrowingLayout::add(QWidget* widget, const Follow& follow) {
  // Only the pointer is kept: the widget must outlive later `place` calls.
  items_.push_back({widget, widget->geometry(), follow});
}

void GrowingLayout::place(const QSize& added) const {
  for (const Item& item : items_) {
    item.widget->setGeometry(grownGeometry(item.designed, item.follow, added));
  }
}

}  // namespace quillet
