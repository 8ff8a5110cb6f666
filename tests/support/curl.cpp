/*
 * Parses a reply's body anew on each call; a bad body fails the test without stopping it.
 */
#include "support/curl.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace testing_support {

common::json::Value CurlReply::json() const {
  auto v = common::json::parse_value(body);
  EXPECT_TRUE(v.has_value()) << "not JSON: " << body;
  return v ? *v : common::json::Value();
}

}  // namespace testing_support
