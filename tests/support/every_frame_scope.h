#pragma once

// An every-frame check of the program driver that stops when the scope ends. A check reads the
// test's locals: a failed ASSERT that leaves the test early must not leave the program's thread
// calling it once they are gone. Declare it after the locals the check reads.
#include <functional>
#include <utility>

#include "support/program_driver.h"

namespace zktest {

class EveryFrameScope {
public:
    EveryFrameScope(ProgramDriver& program, std::function<void()> check) : program_(program)
    {
        program_.EveryFrame(std::move(check));
    }
    ~EveryFrameScope() { program_.EveryFrame(nullptr); }
    EveryFrameScope(const EveryFrameScope&) = delete;
    EveryFrameScope& operator=(const EveryFrameScope&) = delete;

private:
    ProgramDriver& program_;
};

}  // namespace zktest
