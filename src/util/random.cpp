/*
 * Turns a 32-byte key into a stream of 32-bit words and shapes those words into integers, reals
 * and normal deviates. Both seeding paths end in from_key, which fills the sixteen-word state;
 * refill() runs the block function over that state and next_u32() hands the words out one at a
 * time. The other draws are built on next_u64(), so changing how many words one of them takes
 * shifts the results of all that follow from the same seed.
 */
#include "util/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "error.hpp"

namespace qm {
namespace {

constexpr std::uint32_t rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void quarter_round(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = rotl(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = rotl(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = rotl(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = rotl(x[b] ^ x[c], 7);
}

// Advances s through the reference, so successive calls on one variable give successive outputs.
std::uint64_t splitmix64(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

RandomGenerator RandomGenerator::from_key(const std::array<std::uint8_t, 32>& key) {
  RandomGenerator g;
  // "expand 32-byte k", the key, a 64-bit block counter and a zero nonce.
  g.state_[0] = 0x61707865;
  g.state_[1] = 0x3320646e;
  g.state_[2] = 0x79622d32;
  g.state_[3] = 0x6b206574;
  for (int i = 0; i < 8; ++i) {
    // Bytes are joined lowest first whatever the host's byte order: 01 02 03 04 becomes
    // 0x04030201.
    g.state_[4 + i] = std::uint32_t(key[4 * i]) | std::uint32_t(key[4 * i + 1]) << 8 |
                      std::uint32_t(key[4 * i + 2]) << 16 | std::uint32_t(key[4 * i + 3]) << 24;
  }
  return g;
}

RandomGenerator RandomGenerator::from_system() {
  std::array<std::uint8_t, 32> key{};
  std::size_t got = 0;
  while (got < key.size()) {
    // getrandom may deliver fewer bytes than asked, so each call continues after the bytes already
    // there.
    const ssize_t n = ::getrandom(key.data() + got, key.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ApiError::internal("The operating system's random source failed: " + std::string(std::strerror(errno)));
    }
    got += std::size_t(n);
  }
  return from_key(key);
}

RandomGenerator RandomGenerator::from_seed(std::uint64_t seed) {
  std::array<std::uint8_t, 32> key{};
  std::uint64_t s = seed;
  for (int w = 0; w < 4; ++w) {
    const std::uint64_t v = splitmix64(s);
    for (int b = 0; b < 8; ++b) key[8 * w + b] = std::uint8_t(v >> (8 * b));
  }
  return from_key(key);
}

namespace detail {
std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 16>& input, int rounds) {
  std::array<std::uint32_t, 16> block_ = input;
  // Each pass makes two rounds, first the columns and then the diagonals, so 12 rounds take six
  // passes.
  for (int round = 0; round < rounds; round += 2) {
    quarter_round(block_, 0, 4, 8, 12);
    quarter_round(block_, 1, 5, 9, 13);
    quarter_round(block_, 2, 6, 10, 14);
    quarter_round(block_, 3, 7, 11, 15);
    quarter_round(block_, 0, 5, 10, 15);
    quarter_round(block_, 1, 6, 11, 12);
    quarter_round(block_, 2, 7, 8, 13);
    quarter_round(block_, 3, 4, 9, 14);
  }
  // Without adding the input back, the rounds could be run in reverse to recover the key.
  for (int i = 0; i < 16; ++i) block_[i] += input[i];
  return block_;
}
}  // namespace detail

void RandomGenerator::refill() {
  block_ = detail::chacha_block(state_, 12);
  // Words 12 and 13 form one 64-bit counter, low word first; the carry keeps blocks from repeating
  // after 2^32 of them.
  if (++state_[12] == 0) ++state_[13];
  used_ = 0;
}

std::uint32_t RandomGenerator::next_u32() {
  if (used_ >= 16) refill();
  return block_[used_++];
}

std::uint64_t RandomGenerator::next_u64() {
  // Two statements fix the order, low word first; inside one expression the compiler could choose
  // either.
  const std::uint64_t low = next_u32();
  const std::uint64_t high = next_u32();
  return low | high << 32;
}

double RandomGenerator::unit() { return double(next_u64() >> 11) * 0x1.0p-53; }

std::uint64_t RandomGenerator::index(std::uint64_t n) {
  if (n == 0) return 0;
  // Lemire: the high half of x * n is uniform once the low half's biased
  // zone, below 2^64 mod n, is rejected.
  unsigned __int128 m = static_cast<unsigned __int128>(next_u64()) * n;
  auto low = static_cast<std::uint64_t>(m);
  if (low < n) {
    // This is 2^64 mod n in 64-bit arithmetic: for n = 6 it is 4, so low halves 0 to 3 are
    // redrawn. It is below n, which is why the division can wait until low < n.
    const std::uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      m = static_cast<unsigned __int128>(next_u64()) * n;
      low = static_cast<std::uint64_t>(m);
    }
  }
  return static_cast<std::uint64_t>(m >> 64);
}

std::uint64_t RandomGenerator::inclusive(std::uint64_t lo, std::uint64_t hi) {
  if (lo >= hi) return lo;
  const std::uint64_t span = hi - lo;
  // For the full range span + 1 would wrap to 0, and index(0) would give lo every time.
  if (span == std::numeric_limits<std::uint64_t>::max()) return next_u64();
  return lo + index(span + 1);
}

double RandomGenerator::closed(double a, double b) {
  if (a == b) return a;
  // 53 bits over [0, 1] with both ends reachable.
  const double u = double(next_u64() >> 11) / double((std::uint64_t(1) << 53) - 1);
  const double v = a + (b - a) * u;
  const double lo = std::fmin(a, b), hi = std::fmax(a, b);
  // Rounding can carry v slightly past an end; taking the smaller and larger end first lets a > b
  // work too.
  return std::fmin(std::fmax(v, lo), hi);
}

double RandomGenerator::half_open(double a, double b) {
  // Written as a negation so that a NaN bound also returns here instead of looping forever.
  if (!(a < b)) return a;
  for (;;) {
    const double v = a + (b - a) * unit();
    if (v < b) return v;  // rounding can land on b; draw again
  }
}

double RandomGenerator::standard_normal() {
  // The lower bound keeps log() finite and limits the result to about 8.49 in size.
  const double u1 = half_open(0x1.0p-52, 1.0);
  const double u2 = unit();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

}  // namespace qm
