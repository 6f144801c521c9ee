/*
 * Holds one empty test, which passes once the runtime header compiles.
 */
#include <gtest/gtest.h>
#include "platform/runtime/runtime.hpp"
TEST(Runtime, Placeholder) {}
