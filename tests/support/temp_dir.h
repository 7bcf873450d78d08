#pragma once
// A fresh folder removed with its contents when the test ends.
#include <string>

namespace stelvane {

class TempDir final {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const;  // path joined with name
    void write(const std::string& name, const std::string& data) const;
    std::string read(const std::string& name) const;

private:
    std::string path_;
};

}  // namespace stelvane
