#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/files.h"
#include "support/temp_dir.h"

namespace stelvane {

TEST(Files, AtomicWriteReplacesAndCanRestrictToOwner) {
    TempDir dir;
    const std::string path = dir.file("sub/settings.json");
    ASSERT_TRUE(make_dirs(parent_dir(path)));
    ASSERT_TRUE(write_file_atomic(path, "one"));
    ASSERT_TRUE(write_file_atomic(path, "two", nullptr, true));
    EXPECT_EQ(read_file(path), "two");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Files, WriteIntoMissingFolderFailsWithoutTouchingAnything) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(write_file_atomic(dir.file("missing/x.json"), "data", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(read_file(dir.file("missing/x.json")), std::nullopt);
}

}  // namespace stelvane
