#include "app/view/TextPager.h"

#include <algorithm>

namespace quillet {

namespace {

// How far back a line break is looked for: a break within it makes the rows those of the whole
// wrap, and the bytes between it and the place are wrapped for nothing.
constexpr Pos kReach = Pos(256) << 10;
// The bytes wrapped on each side of a place at first, doubled while they hold too few rows (a
// flood of hidden bytes holds none), and at most.
constexpr Pos kFirstSide = Pos(64) << 10;
constexpr Pos kWidestSide = Pos(4) << 20;
// The longest stretch that scrolling on grows; past it the rows are wrapped anew around the top.
constexpr Pos kLongestStretch = Pos(16) << 20;

}  // namespace

Pos TextPager::stretchStart(Pos position, Pos before) const {
  return text_.rowStartNear(position - std::min(before, position - text_.begin()), kReach);
}

void TextPager::wrapAround(Pos position) {
  position = std::clamp(position, text_.begin(), text_.end());
  Pos before = kFirstSide;
  Pos after = kFirstSide;
  rows_ = text_.stretch(stretchStart(position, before), position + after);
  for (;;) {
    top_ = rows_->rowOf(position);
    const bool fewBefore = top_ < visible_ && !holdsStart() && before < kWidestSide;
    const bool fewAfter =
        rows_->rowCount() - top_ < 2 * visible_ && !holdsEnd() && after < kWidestSide;
    if (!fewBefore && !fewAfter) {
      return;
    }
    if (fewAfter) {
      after *= 2;
      rows_->extendTo(position + after);
    }
    if (fewBefore) {
      before *= 2;
      rows_ = text_.stretch(stretchStart(position, before), position + after);
    }
  }
}

Pos TextPager::lastTop() const {
  const Pos count = rows_->rowCount();
  return count - std::min(count, visible_);
}

void TextPager::showAt(Pos position, Pos visible) {
  visible_ = std::max<Pos>(1, visible);
  wrapAround(position);
  top_ = std::min(top_, lastTop());
}

void TextPager::showEnd(Pos visible) {
  visible_ = std::max<Pos>(1, visible);
  wrapAround(text_.end());
  top_ = lastTop();
}

// Down, the stretch wraps on, so that the rows go on as they were; up, past its first row, it is
// wrapped anew from further back.
void TextPager::scrollBy(std::int64_t rows, Pos visible) {
  visible_ = std::max<Pos>(1, visible);
  if (rows_->end() - rows_->begin() > kLongestStretch) {
    wrapAround(rows_->row(top_).begin);
  }
  for (int round = 0; round < 8; ++round) {
    const std::int64_t target = std::int64_t(top_) + rows;
    if (target < 0 && !holdsStart()) {
      rows = target;
      wrapAround(rows_->begin());
    } else if (target + std::int64_t(visible_) > std::int64_t(rows_->rowCount()) && !holdsEnd()) {
      rows_->extendTo(rows_->end() + (kFirstSide << round));
    } else {
      break;
    }
  }
  const std::int64_t target = std::int64_t(top_) + rows;
  top_ = static_cast<Pos>(std::clamp<std::int64_t>(target, 0, std::int64_t(lastTop())));
}

bool TextPager::atEnd() const {
  return holdsEnd() && top_ >= lastTop();
}

int TextPager::place(int steps) const {
  if (atEnd()) {
    return steps;
  }
  if (top_ == 0 && holdsStart()) {
    return 0;
  }
  const double held = double(std::max<Pos>(1, text_.end() - text_.begin()));
  const double before = double(rows_->row(top_).begin - text_.begin());
  return std::clamp(static_cast<int>(before / held * steps), 1, std::max(1, steps - 1));
}

Pos TextPager::positionOf(int value, int steps) const {
  const double held = double(text_.end() - text_.begin());
  return text_.begin() + static_cast<Pos>(held * std::clamp(value, 0, steps) / steps);
}

}  // namespace quillet
