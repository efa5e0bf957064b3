/*
 * Checks that a script value record takes exactly sixteen bytes.
 */
#include <gtest/gtest.h>

#include "Files/Code/RValue.h"

TEST(ValueLayout, RecordIsSixteenBytes) { EXPECT_EQ(sizeof(RValue), 16u); }
