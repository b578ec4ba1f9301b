#pragma once

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

namespace quillet::test {

// The permission bits of a file or folder, not following a final link.
inline mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

}  // namespace quillet::test
