/*
 * Holds the history's bytes under numbers that go on rising, and drops the oldest when the storage
 * is full or the limit is passed. `append` and `setLimit` both end in `keepToLimit`.
 */
#include "app/view/ReceivedBytes.h"

#include <utility>

namespace quillet {

namespace {

// Beside the indexes' budgets and what the window itself needs, within 64 MiB.
constexpr std::size_t kBytesResident = std::size_t(32) << 20;

}  // namespace

StoreBudget ReceivedBytes::historyBudget() {
  return {kBytesResident, {}};
}

ReceivedBytes::ReceivedBytes(StoreBudget budget) : budget_(budget), chunks_(std::move(budget)) {}

StoreBudget ReceivedBytes::indexBudget() const {
  return {budget_.residentBytes == SIZE_MAX ? SIZE_MAX : kIndexResident, budget_.folder};
}

void ReceivedBytes::append(std::string_view bytes) {
  const Pos before = begin();
  chunks_.append(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // Compared before `keepToLimit` runs, so `onFull_` hears of bytes the storage gave up, not of
  // those the limit drops.
  if (begin() != before && onFull_) {
    onFull_(begin() - before);
  }
  keepToLimit();
}

void ReceivedBytes::dropAll() {
  // Restarting at `end()` rather than 0 keeps old byte numbers from being used again.
  chunks_.restartAt(end());
}

void ReceivedBytes::setBudget(StoreBudget budget) {
  budget_ = budget;
  chunks_.setBudget(std::move(budget));
}

void ReceivedBytes::setLimit(std::uint64_t bytes) {
  limit_ = bytes;
  keepToLimit();
}

void ReceivedBytes::keepToLimit() {
  // A limit of 0 means none. Whole chunks are dropped, so somewhat more than the limit can stay
  // held.
  if (limit_ > 0 && end() - begin() > limit_) {
    chunks_.dropBefore(end() - limit_);
  }
}

void ReceivedBytes::setOnFull(std::function<void(std::uint64_t)> onFull) {
  onFull_ = std::move(onFull);
}

}  // namespace quillet
