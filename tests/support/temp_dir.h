// A fresh directory per test, removed with everything in it afterwards.
#pragma once

#include <string>

namespace kvtest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // path() + separator + name
    std::string file(const std::string &name) const;

private:
    std::string path_;
};

} // namespace kvtest
