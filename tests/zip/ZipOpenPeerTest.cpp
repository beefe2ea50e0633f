#include <gtest/gtest.h>
TEST(ZipOpenPeer, Placeholder) {}
