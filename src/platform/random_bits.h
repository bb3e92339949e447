// Random numbers for names that others must neither guess nor repeat.
#pragma once

#include <cstdint>

namespace zyq::platform {

// 64 random bits from the calling thread's own stream: a cipher keyed once
// from the system's random source, so a draw costs a few nanoseconds instead
// of a trip to the system. Each thread, and each child made by fork, keys a
// stream of its own before its first draw, so none repeats another's bits.
std::uint64_t random_bits();

}  // namespace zyq::platform
