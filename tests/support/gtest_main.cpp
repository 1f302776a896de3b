// The entry point of every GoogleTest executable that strivon_add_test
// builds: gtest_main's, except that a run with skipped cases and no failure
// says so to CTest (tests/support/skip_or_fail.h).
#include <gtest/gtest.h>

#include "tests/support/skip_or_fail.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return test_support::RunAllTestsReportingSkips();
}
