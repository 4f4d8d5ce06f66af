// What every host test has. Each test runs in a process of its own, so firmware globals start
// fresh, and fails on an assertion that it does not expect.
#pragma once

#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Base/Types.h>

// Thrown where the guest would stop. Its text is the last line of the debug log.
struct AssertionStop : std::runtime_error {
  using std::runtime_error::runtime_error;
};

#define EXPECT_ASSERTION(Statement, Text) \
  EXPECT_THAT([&] { Statement; }, testing::ThrowsMessage<AssertionStop>(testing::HasSubstr(Text)))

// In the phase HEAP: lets Count more allocations succeed, and fails the rest.
void FailAllocationsAfter(UINTN Count);
inline void AllowAllocations() { FailAllocationsAfter(SIZE_MAX); }
