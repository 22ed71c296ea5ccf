/*
 * One test that passes once the GoogleTest binary builds and runs.
 */
#include <gtest/gtest.h>
TEST(smoke, builds) { SUCCEED(); }
