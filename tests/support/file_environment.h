#pragma once
// A GoogleTest environment that belongs to one test file. Each room's tests
// are linked into one binary and every ctest test runs the tests of one file
// (through --gtest_filter), so an environment registered by another file of
// the room (a browser, the test folders, the single-instance turn) must not
// start for them: it starts only when a test of its own file is selected.
//
//   STELVANE_FILE_ENVIRONMENT(new BackendTestFolders);
//   STELVANE_FILE_SETUP([] { process(); });   (state made before the first test)
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace stelvane {

class FileEnvironment final : public ::testing::Environment {
public:
    FileEnvironment(::testing::Environment* inner, std::string file);

    void SetUp() override;
    void TearDown() override;

private:
    std::unique_ptr<::testing::Environment> inner_;
    std::string file_;
    bool active_ = false;
};

// Registers `environment` (taking it over) for the tests defined in `file`.
::testing::Environment* add_file_environment(::testing::Environment* environment, const char* file);

// Runs `setup` once before the first test of `file`: for process-wide state
// (environment variables, stand-in programs on PATH) that must be in place
// before the program's code reads it, and that another file of the room must
// not see.
::testing::Environment* add_file_setup(std::function<void()> setup, const char* file);

}  // namespace stelvane

#define STELVANE_FILE_ENVIRONMENT_NAME2(line) stelvane_file_environment_##line
#define STELVANE_FILE_ENVIRONMENT_NAME(line) STELVANE_FILE_ENVIRONMENT_NAME2(line)
// The counter keeps the names of several files apart in one unity batch.
#define STELVANE_FILE_ENVIRONMENT(environment)                                                          \
    [[maybe_unused]] static ::testing::Environment* const STELVANE_FILE_ENVIRONMENT_NAME(__COUNTER__) = \
        ::stelvane::add_file_environment((environment), __FILE__)
#define STELVANE_FILE_SETUP(setup)                                                                      \
    [[maybe_unused]] static ::testing::Environment* const STELVANE_FILE_ENVIRONMENT_NAME(__COUNTER__) = \
        ::stelvane::add_file_setup((setup), __FILE__)
