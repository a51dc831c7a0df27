// Test entry: every test process gets its own temporary home so that no test ever touches the
// real user's folders (preferences, logs, documents, recovery files).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/sanitizer_reports.h"
#include "support/test_env.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    zktest::InstallTemporaryHome();
    zktest::SendSanitizerReportsToTheLogPath();
    int rc = RUN_ALL_TESTS();
    zktest::RemoveTemporaryHome();
    return rc;
}
