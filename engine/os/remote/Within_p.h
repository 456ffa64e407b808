// Work to which the system gives no time limit, run so that the caller waits for it only until a
// deadline: a host name's lookup, which a dead resolver would hold for as long as it tries.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace quillet::os::remote {

// Runs `work` on a thread of its own and waits for what it gives until `deadline`. Empty when
// the time ran out first (the work is left to end alone, and what it gives then goes to
// `discard`), or when no thread could be started (`startError` then holds the system's code).
template <typename T>
std::optional<T> runWithin(std::chrono::steady_clock::time_point deadline, std::function<T()> work,
                           std::function<void(T&)> discard, int& startError) {
  // Shared between the thread that works and the one that waits for it.
  struct Shared {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<T> result;
    bool abandoned = false;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, work = std::move(work), discard = std::move(discard)] {
      T result = work();
      std::lock_guard lock(shared->mutex);
      if (shared->abandoned) {
        discard(result);
        return;
      }
      shared->result = std::move(result);
      shared->finished.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    startError = error.code().value();
    return std::nullopt;
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->finished.wait_until(lock, deadline, [&] { return shared->result.has_value(); })) {
    shared->abandoned = true;
    return std::nullopt;
  }
  return std::move(shared->result);
}

}  // namespace quillet::os::remote
