// Test data of every byte value, the same for the same seed.
#pragma once

#include <cstddef>
#include <string>

namespace quillet::test {

std::string randomBytes(std::size_t length, unsigned seed);

}  // namespace quillet::test
