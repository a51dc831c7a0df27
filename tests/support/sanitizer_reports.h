#pragma once

namespace zktest {

// Where a sanitizer run's options name a log_path, every sanitizer in the process writes its
// reports there: the program sends its error output to its session log as it starts, so a report
// on the error output would go with the test's scratch folder. Called once by the test main.
void SendSanitizerReportsToTheLogPath();

}  // namespace zktest
