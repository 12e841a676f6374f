// The generator: the ChaCha block against its published vector, seeded
// streams that repeat, and the draws' ranges.
#include "util/random.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

namespace qm {
namespace {

TEST(Random, TheBlockFunctionGivesThePublishedKeystream) {
  // ChaCha20, all-zero key, nonce and counter: the keystream begins
  // 76 b8 e0 ad a0 f1 3d 90 40 5d 6a e5 53 86 bd 28.
  std::array<std::uint32_t, 16> in{0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  const auto out = detail::chacha_block(in, 20);
  EXPECT_EQ(out[0], 0xade0b876u);
  EXPECT_EQ(out[1], 0x903df1a0u);
  EXPECT_EQ(out[2], 0xe56a5d40u);
  EXPECT_EQ(out[3], 0x28bd8653u);
  EXPECT_NE(detail::chacha_block(in, 12), out);
}

TEST(Random, EqualSeedsGiveEqualStreamsAndOthersDiffer) {
  auto a = RandomGenerator::from_seed(42), b = RandomGenerator::from_seed(42);
  auto c = RandomGenerator::from_seed(43);
  bool differs = false;
  for (int i = 0; i < 100; ++i) {  // more than one block
    const auto x = a.next_u64();
    EXPECT_EQ(x, b.next_u64());
    differs |= x != c.next_u64();
  }
  EXPECT_TRUE(differs);
  auto s1 = RandomGenerator::from_system(), s2 = RandomGenerator::from_system();
  EXPECT_NE(s1.next_u64(), s2.next_u64());
}

TEST(Random, DrawsStayInTheirRanges) {
  auto g = RandomGenerator::from_seed(7);
  std::set<std::uint64_t> seen;
  double sum = 0, sum2 = 0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    const double u = g.unit();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    const auto k = g.index(7);
    ASSERT_LT(k, 7u);
    seen.insert(k);
    const auto m = g.inclusive(3, 5);
    ASSERT_GE(m, 3u);
    ASSERT_LE(m, 5u);
    const double c = g.closed(-2.0, 2.0);
    ASSERT_GE(c, -2.0);
    ASSERT_LE(c, 2.0);
    const double h = g.half_open(1.0, std::nextafter(1.0, 2.0));
    ASSERT_EQ(h, 1.0);  // the only value of a one-step half-open range
    const double z = g.standard_normal();
    ASSERT_TRUE(std::isfinite(z));
    sum += z;
    sum2 += z * z;
  }
  EXPECT_EQ(seen.size(), 7u);
  EXPECT_NEAR(sum / n, 0.0, 0.05);
  EXPECT_NEAR(sum2 / n, 1.0, 0.05);
  EXPECT_EQ(g.closed(3.5, 3.5), 3.5);
  EXPECT_EQ(g.index(0), 0u);
  EXPECT_EQ(g.inclusive(9, 9), 9u);
}

}  // namespace
}  // namespace qm
