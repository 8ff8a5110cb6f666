/*
 * Checks version parsing and ordering, and also the base64 helpers. Parsing comes first because
 * the ordering test compares parsed versions and dereferences them without a check.
 */
#include "common/semver.hpp"

#include <gtest/gtest.h>

#include "common/base64.hpp"

namespace {

TEST(SemVer, ReadsTheGrammarAndNothingElse) {
  const auto v = common::parse_semver("1.20.3-rc.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 3u);
  // The pre-release part is split at its dots because precedence compares it piece by piece; the
  // build part stays one string.
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, "build.5");
  for (const char* good : {"0.0.0", "1.2.3-0", "1.2.3-alpha-1", "1.2.3+001", "1.2.3-x.7.z.92"})
    EXPECT_TRUE(common::parse_semver(good)) << good;
  // Among these are leading zeros, empty parts, stray spaces and 2^64, which is one more than 64
  // bits can hold. The error repeats the input unchanged.
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
        "1.2.3+", "1.2.3+a_b", " 1.2.3", "1.2.3 ", "1.2.-3", "18446744073709551616.0.0"})
    EXPECT_EQ(common::parse_semver(bad).error(), std::string("invalid semantic version: ") + bad)
        << bad;
}

TEST(SemVer, PrecedenceFollowsTheRules) {
  // Ascending, as the rules' own example lists them, plus numbers that differ in length.
  const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.0.1",        "1.1.0",         "1.10.0",           "2.0.0"};
  // Compares each neighbouring pair in both directions. "beta.2" before "beta.11" needs a numeric
  // comparison, as text order would put "11" first.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    const auto a = *common::parse_semver(ordered[i]);
    const auto b = *common::parse_semver(ordered[i + 1]);
    EXPECT_TRUE(common::compare_precedence(a, b) < 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_TRUE(common::compare_precedence(b, a) > 0) << ordered[i + 1] << " > " << ordered[i];
  }
  // Build metadata never counts.
  EXPECT_TRUE(common::compare_precedence(*common::parse_semver("1.0.0+a"),
                                         *common::parse_semver("1.0.0+b")) == 0);
}

TEST(Base64, RoundTripsAndRefusesNonCanonicalText) {
  // Lengths 0 to 6 cover each padding case twice or more. The last entry gives its length because
  // it starts with a NUL byte.
  for (const std::string& bytes : std::vector<std::string>{
           "", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)}) {
    const std::string text = common::base64_encode(bytes);
    EXPECT_EQ(common::base64_decode(text), bytes) << text;
  }
  EXPECT_EQ(common::base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(common::base64_encode("fo"), "Zm8=");
  // "Zh==" has stray bits set below its single byte: "f" encodes as "Zg==", and accepting both
  // would give one value two spellings.
  for (const char* bad : {"Zm8", "Zm9=v", "Zm=8", "Zm9v\n", "Zm9-", "Zm9_", "Zm9=", "Zh==", "=m8="})
    EXPECT_FALSE(common::base64_decode(bad)) << bad;
}

}  // namespace
