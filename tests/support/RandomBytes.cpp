/*
 * Makes repeatable pseudo-random test data: the same length and seed give the same bytes, zeros
 * included.
 */
#include "tests/support/RandomBytes.h"

#include <random>

namespace quillet::test {

std::string randomBytes(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(length, '\0');
  for (char& c : bytes)
    c = static_cast<char>(byte(random));
  return bytes;
}

}  // namespace quillet::test
