// A room's binary holds the tests of several files and runs one file's per
// process: the process-wide set-up a file registers must start for its own
// tests only, or every test of the room would start every file's browsers,
// folders and servers.
#include "support/file_environment.h"

#include <gtest/gtest.h>

#include <string>

namespace stelvane {

namespace {

class CountingEnvironment final : public ::testing::Environment {
public:
    explicit CountingEnvironment(int& set_up, int& torn_down) : set_up_(set_up), torn_down_(torn_down) {}
    void SetUp() override { ++set_up_; }
    void TearDown() override { ++torn_down_; }

private:
    int& set_up_;
    int& torn_down_;
};

int g_setups_of_this_file = 0;
STELVANE_FILE_SETUP([] { ++g_setups_of_this_file; });

}  // namespace

TEST(FileEnvironmentTest, StartsForTheTestsOfItsOwnFile) {
    int set_up = 0;
    int torn_down = 0;
    FileEnvironment environment(new CountingEnvironment(set_up, torn_down), __FILE__);
    environment.SetUp();
    environment.TearDown();
    EXPECT_EQ(set_up, 1);
    EXPECT_EQ(torn_down, 1);
}

TEST(FileEnvironmentTest, StaysOffWhenNoTestOfItsFileIsSelected) {
    int set_up = 0;
    int torn_down = 0;
    const std::string other = std::string(STELVANE_SOURCE_DIR) + "/tests/rig/another_file_test.cpp";
    FileEnvironment environment(new CountingEnvironment(set_up, torn_down), other);
    environment.SetUp();
    environment.TearDown();
    EXPECT_EQ(set_up, 0);
    EXPECT_EQ(torn_down, 0);
}

TEST(FileEnvironmentTest, TheRegisteredSetUpRanOnceBeforeTheFirstTest) {
    EXPECT_EQ(g_setups_of_this_file, 1);
}

}  // namespace stelvane
