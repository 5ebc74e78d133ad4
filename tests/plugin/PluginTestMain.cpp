// main() of the test programs that open plug-in windows.
#include "TestSystem.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    testsystem::prepareXlib();
    ::testing::InitGoogleTest (&argc, argv);

    const testsystem::PrivateHome home;
    return RUN_ALL_TESTS();
}
