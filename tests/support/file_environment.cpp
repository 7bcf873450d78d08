/*
 * Lets an environment belong to one test file in a program that links several: its set-up and
 * tear-down run only if the filter left a test of that file to run. The add functions wrap the
 * environment or function and hand it to GoogleTest, which owns the wrapper from then on.
 */
#include "support/file_environment.h"

#include <utility>

namespace stelvane {

namespace {

// Runs after GoogleTest applied the filter and before any environment starts.
bool a_test_of_file_runs(const std::string& file) {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const ::testing::TestInfo& info = *suite.GetTestInfo(t);
            // The paths are compared as text, so the file must be spelled as the compiler gave it
            // to the tests.
            if (info.should_run() && file == info.file()) return true;
        }
    }
    return false;
}

class CallOnSetUp final : public ::testing::Environment {
public:
    explicit CallOnSetUp(std::function<void()> setup) : setup_(std::move(setup)) {}
    void SetUp() override { setup_(); }

private:
    std::function<void()> setup_;
};

}  // namespace

FileEnvironment::FileEnvironment(::testing::Environment* inner, std::string file)
    : inner_(inner), file_(std::move(file)) {}

void FileEnvironment::SetUp() {
    // Decided once per set-up and kept, so that TearDown reaches the inner environment only after
    // its SetUp was called.
    active_ = a_test_of_file_runs(file_);
    if (active_) inner_->SetUp();
}

void FileEnvironment::TearDown() {
    if (active_) inner_->TearDown();
    active_ = false;
}

::testing::Environment* add_file_environment(::testing::Environment* environment, const char* file) {
    return ::testing::AddGlobalTestEnvironment(new FileEnvironment(environment, file));
}

::testing::Environment* add_file_setup(std::function<void()> setup, const char* file) {
    return add_file_environment(new CallOnSetUp(std::move(setup)), file);
}

}  // namespace stelvane
