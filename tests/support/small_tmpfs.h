#pragma once
// A small tmpfs mounted over a folder for the length of a test: a disk that
// fills up, or one that turns read-only, under the real code. Mounting needs
// root in a mount namespace of the test's own (tests/support/private_tmp.sh
// gives every test one); elsewhere `mounted()` is false and the test skips.
#include <string>

namespace stelvane {

class SmallTmpfs final {
public:
    // Creates `folder` when missing and mounts a tmpfs of `kib` KiB over it.
    explicit SmallTmpfs(std::string folder, int kib = 64);
    ~SmallTmpfs();  // unmounts; everything written there goes with it
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }
    const std::string& folder() const { return folder_; }

    // Writes a filler file until the file system takes no more data; true
    // when it ended full. `release` removes the filler again.
    bool fill();
    void release();
    // Remounts read-only (root too then gets EROFS); false when refused.
    bool make_read_only();

private:
    std::string folder_;
    bool mounted_ = false;
    std::string why_not_;
};

}  // namespace stelvane
