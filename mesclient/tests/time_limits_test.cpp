// The time-outs a request takes from the environment: each variable may only shorten its own
// default, and anything that is not a whole number from 1 to the default leaves the default.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Floorlink.h"
#include "httppost.h"
#include "httpserver.h"

namespace {

struct Variable {
  const char* name;
  long defaultMs;
  long floorlink::TimeLimits::*field;
};

const Variable kVariables[] = {
    {"FLOORLINK_CONNECT_TIMEOUT_MS", FLOORLINK_CONNECT_TIMEOUT_MS, &floorlink::TimeLimits::connectMs},
    {"FLOORLINK_STALL_TIMEOUT_MS", FLOORLINK_STALL_TIMEOUT_MS, &floorlink::TimeLimits::stallMs},
    {"FLOORLINK_REQUEST_TIMEOUT_MS", FLOORLINK_REQUEST_TIMEOUT_MS, &floorlink::TimeLimits::requestMs},
};

class TimeLimits : public ::testing::Test {
protected:
  void SetUp() override { floorlink_test::isolateClient(); }
  void TearDown() override { floorlink_test::isolateClient(); }
};

TEST_F(TimeLimits, TheDefaultsWithoutTheEnvironment) {
  const floorlink::TimeLimits t = floorlink::timeLimits();
  EXPECT_EQ(t.connectMs, FLOORLINK_CONNECT_TIMEOUT_MS);
  EXPECT_EQ(t.stallMs, FLOORLINK_STALL_TIMEOUT_MS);
  EXPECT_EQ(t.requestMs, FLOORLINK_REQUEST_TIMEOUT_MS);
}

TEST_F(TimeLimits, EachVariableOnlyShortensItsOwnTimeOut) {
  for (const Variable& v : kVariables) {
    const long d = v.defaultMs;
    // A value and the time-out it gives; 0 stands for the default.
    const struct {
      std::string value;
      long taken;
    } rows[] = {
        {"1", 1},
        {std::to_string(d / 2), d / 2},
        {std::to_string(d - 1), d - 1},
        {std::to_string(d), d},
        {std::to_string(d + 1), 0},
        {std::to_string(d * 10), 0},
        {"99999999999999999999", 0},  // beyond the number range
        {"0", 0},
        {"-1", 0},
        {"-500", 0},
        {"junk", 0},
        {"500ms", 0},
        {"", 0},
    };
    for (const auto& row : rows) {
      floorlink_test::isolateClient();
      setenv(v.name, row.value.c_str(), 1);
      const floorlink::TimeLimits t = floorlink::timeLimits();
      const long expected = row.taken != 0 ? row.taken : d;
      EXPECT_EQ(t.*v.field, expected) << v.name << "=\"" << row.value << "\"";
      // The other two keep their defaults.
      for (const Variable& other : kVariables) {
        if (other.field == v.field) continue;
        EXPECT_EQ(t.*other.field, other.defaultMs) << v.name << " set";
      }
    }
  }
}

}  // namespace
