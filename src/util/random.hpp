// The one pseudo-random generator: a ChaCha12 stream. Searches seed it with
// 32 bytes from the operating system's random source (nothing to repeat);
// analyses that must give equal answers for equal requests seed it with a
// 64-bit value. Every draw goes through the operations below, so the ranges
// are reduced by our own code and not by a standard library's distributions,
// which differ between libraries.
#pragma once

#include <array>
#include <cstdint>
#include <limits>

namespace qm {

namespace detail {
// One block of the ChaCha stream with `rounds` rounds (12 here; 20 has the
// published test vectors).
std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 16>& input, int rounds);
}  // namespace detail

class RandomGenerator {
 public:
  using result_type = std::uint64_t;

  // 32 bytes from getrandom(2); throws ApiError::internal when the source
  // cannot supply them.
  static RandomGenerator from_system();
  // The same seed always gives the same stream.
  static RandomGenerator from_seed(std::uint64_t seed);
  static RandomGenerator from_key(const std::array<std::uint8_t, 32>& key);

  std::uint64_t next_u64();
  std::uint32_t next_u32();

  // Uniform in [0, 1) with 53 random bits: the next output shifted right by
  // 11, times 2^-53.
  double unit();
  // Uniform integer in [0, n) without bias (widening multiplication with
  // rejection); n = 0 gives 0.
  std::uint64_t index(std::uint64_t n);
  // Uniform integer in [lo, hi], both ends possible; lo >= hi gives lo.
  std::uint64_t inclusive(std::uint64_t lo, std::uint64_t hi);
  // Uniform in [a, b], both ends possible; a = b gives a.
  double closed(double a, double b);
  // Uniform in [a, b), b excluded.
  double half_open(double a, double b);
  // Box-Muller, one deviate per call: u1 half-open over [2^-52, 1) drawn
  // first, then u2 a unit draw; sqrt(-2 ln u1) cos(2 pi u2).
  double standard_normal();

  // So that it can also drive std::shuffle and the like.
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
  result_type operator()() { return next_u64(); }

 private:
  RandomGenerator() = default;
  void refill();

  std::array<std::uint32_t, 16> state_{};
  std::array<std::uint32_t, 16> block_{};
  unsigned used_ = 16;  // words of block_ already handed out
};

}  // namespace qm
