#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace quillet::test {

// Dates a file's last change AGE back from now.
inline void Age(const std::string& path, std::chrono::seconds age) {
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
}

}  // namespace quillet::test
