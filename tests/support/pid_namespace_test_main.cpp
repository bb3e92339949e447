// The main of test programs that list or kill processes: GoogleTest run
// inside namespaces of the test's own (see pid_namespace.h).
#include <gtest/gtest.h>

#include "support/pid_namespace.h"

int main(int argc, char** argv) {
  zyq::test::enter_test_namespaces(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
