#include <gtest/gtest.h>

#include "support/TempHostRoot.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Every test process gets a root of its own, so that nothing a test forgets to root can
    // reach the machine's real device paths. Tests that need a fresh one make their own.
    testing_support::TempHostRoot process_root;
    return RUN_ALL_TESTS();
}
