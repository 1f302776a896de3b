// Skipped cases that CTest and scripts/test can see, and the one rule for a
// peer or facility a test cannot find (nginx's RTMP module, user and mount
// namespaces, the session's servers): on a developer's machine the case
// skips and the summary names it; under CI (CI=true) it fails, because
// scripts/setup gives a CI machine everything and a missing peer there is a
// broken set-up, not a reason to pass.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace test_support {

// strivon_add_test (cmake/StrivonTesting.cmake) gives CTest the same number
// as SKIP_RETURN_CODE. libFuzzer ends with 77 when it finds a crash, so the
// fuzz targets are never given that rule.
constexpr int kSkippedExitCode = 77;

inline bool InContinuousIntegration() {
  const char* ci = std::getenv("CI");
  return ci && *ci && std::strcmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0;
}

// RUN_ALL_TESTS() for a main of our own. A run with a skipped case and no
// failure ends with kSkippedExitCode, so CTest shows the executable as
// skipped even when its other cases passed: what it was asked to check was
// not all checked. A failure always wins over a skip.
inline int RunAllTestsReportingSkips() {
  const int result = RUN_ALL_TESTS();
  const testing::UnitTest& run = *testing::UnitTest::GetInstance();
  if (result != 0 || run.skipped_test_count() == 0) return result;
  std::printf("%d of %d cases skipped (listed above): reported to CTest as skipped\n", run.skipped_test_count(),
              run.test_to_run_count());
  std::fflush(stdout);
  return kSkippedExitCode;
}

}  // namespace test_support

// STRIVON_SKIP_OR_FAIL_IN_CI("nginx RTMP module not installed");
// Returns from the current function like GTEST_SKIP() and ASSERT_*. The
// reason may be a chain for a stream: STRIVON_SKIP_OR_FAIL_IN_CI("no " << what).
#define STRIVON_SKIP_OR_FAIL_IN_CI(reason)                                           \
  do {                                                                               \
    if (::test_support::InContinuousIntegration()) {                                 \
      GTEST_FAIL() << reason << " (with CI=true a missing peer fails the test)";     \
    } else {                                                                         \
      GTEST_SKIP() << reason;                                                        \
    }                                                                                \
  } while (false)
