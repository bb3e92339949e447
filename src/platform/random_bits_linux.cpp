#include "platform/random_bits.h"

#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <system_error>

namespace zyq::platform {

namespace {

// The stream is ChaCha20 (20 rounds, 64-bit block counter) under a key from
// getrandom: its output cannot be told from the system's own random bits,
// so the names it makes stay as hard to guess as before.
constexpr std::size_t kWords = 16;
constexpr std::size_t kKeyWord = 4;
constexpr std::size_t kCounterWord = 12;

struct Stream {
  std::array<std::uint32_t, kWords> input{};
  std::array<std::uint32_t, kWords> block{};
  std::size_t used = kWords;  // words of `block` already handed out
  std::uint64_t generation = 0;
};

thread_local Stream stream;

// Counts the forks this process descends from. A child starts with a copy of
// its parent's streams; a stream keyed before the latest fork is keyed again,
// or parent and child would draw the same bits.
std::atomic<std::uint64_t> fork_generation{1};

void count_fork() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

void quarter_round(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) {
  a += b;
  d = std::rotl(d ^ a, 16);
  c += d;
  b = std::rotl(b ^ c, 12);
  a += b;
  d = std::rotl(d ^ a, 8);
  c += d;
  b = std::rotl(b ^ c, 7);
}

void next_block(Stream& s) {
  std::array<std::uint32_t, kWords> x = s.input;
  for (int round = 0; round < 10; ++round) {
    quarter_round(x[0], x[4], x[8], x[12]);
    quarter_round(x[1], x[5], x[9], x[13]);
    quarter_round(x[2], x[6], x[10], x[14]);
    quarter_round(x[3], x[7], x[11], x[15]);
    quarter_round(x[0], x[5], x[10], x[15]);
    quarter_round(x[1], x[6], x[11], x[12]);
    quarter_round(x[2], x[7], x[8], x[13]);
    quarter_round(x[3], x[4], x[9], x[14]);
  }
  for (std::size_t i = 0; i < kWords; ++i) s.block[i] = x[i] + s.input[i];
  if (++s.input[kCounterWord] == 0) ++s.input[kCounterWord + 1];
  s.used = 0;
}

void key_stream(Stream& s, std::uint64_t generation) {
  // Registered before the first key is drawn, so every later fork is counted.
  static const int counting = pthread_atfork(nullptr, nullptr, count_fork);
  if (counting != 0) throw std::system_error(counting, std::system_category(), "pthread_atfork");
  s.input = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  auto* key = reinterpret_cast<unsigned char*>(&s.input[kKeyWord]);
  std::size_t filled = 0;
  while (filled < 32) {
    const ssize_t got = ::getrandom(key + filled, 32 - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::system_error(errno, std::system_category(), "getrandom");
    filled += static_cast<std::size_t>(got);
  }
  s.used = kWords;
  s.generation = generation;
}

}  // namespace

std::uint64_t random_bits() {
  Stream& s = stream;
  const std::uint64_t generation = fork_generation.load(std::memory_order_relaxed);
  if (s.generation != generation) key_stream(s, generation);
  if (s.used == kWords) next_block(s);
  const std::uint64_t bits = (std::uint64_t{s.block[s.used]} << 32) | s.block[s.used + 1];
  s.used += 2;
  return bits;
}

}  // namespace zyq::platform
