// A fresh directory per test, removed with everything in it afterwards.
#pragma once

#include <string>

namespace kvtest {

class TempDir {
public:
    TempDir();
    // A fresh directory in base (made when missing) instead of the temp path.
    explicit TempDir(const std::string &base);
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
