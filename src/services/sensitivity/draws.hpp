// The random draws of one sensitivity analysis. The designs and the Sobol
// bootstrap ask for numbers through this interface so that tests can hand
// them a script; analyses draw from the one generator (util/random.hpp).
#pragma once

#include <cstdint>
#include <vector>

#include "util/random.hpp"

namespace qm::sensitivity {

class Draws {
 public:
  virtual ~Draws() = default;
  // Uniform integer in [lo, hi], both ends possible.
  virtual std::uint64_t inclusive(std::uint64_t lo, std::uint64_t hi) = 0;
  // Uniform real in [0, 1).
  virtual double unit() = 0;
};

// The analysis' generator.
class GeneratorDraws final : public Draws {
 public:
  explicit GeneratorDraws(RandomGenerator rng) : rng_(rng) {}
  std::uint64_t inclusive(std::uint64_t lo, std::uint64_t hi) override { return rng_.inclusive(lo, hi); }
  double unit() override { return rng_.unit(); }

 private:
  RandomGenerator rng_;
};

// A uniform order of 0..k-1: from the identity, position i (k-1 down to 1)
// swapped with a position drawn from 0..i.
std::vector<std::size_t> draw_permutation(Draws& draws, std::size_t k);

}  // namespace qm::sensitivity
