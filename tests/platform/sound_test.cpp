#include "platform/sound.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/user_dirs.h"
#include "tests/support/test_env.h"

namespace quillet::platform {
namespace {

namespace fs = std::filesystem;

// Without a sound service (as under CI) playing is silent; the sound still
// lands in the private runtime folder, and names that could leave it are refused.
TEST(PlayWaveSound, KeepsTheSoundPrivateAndNeverRaises) {
    test::ScopedUserEnvironment env;
    const std::string wave("RIFF\x24\0\0\0WAVEfmt ", 16);
    EXPECT_NO_THROW(PlayWaveSound("testClick", wave));
    const fs::path file = fs::path(RuntimeFolder()) / "sounds/testClick.wav";
    EXPECT_EQ(test::ReadFile(file), wave);
    EXPECT_NO_THROW(PlayWaveSound("../escape", wave));
    EXPECT_NO_THROW(PlayWaveSound("", wave));
    EXPECT_FALSE(fs::exists(fs::path(RuntimeFolder()) / "escape.wav"));
}

// A machine without a sound card (as under CI) hears nothing and reads
// nothing on the terminal either.
TEST(PlayWaveSound, WithoutASoundCardWritesNothingToTheTerminal) {
    test::ScopedUserEnvironment env;
    std::string wave("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x40\x1f\0\0\x01\0\x08\0data",
                     40);
    wave += std::string("\x64\0\0\0", 4) + std::string(100, '\x80');
    const auto put32 = [&wave](size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            wave[at + i] = static_cast<char>(value >> (8 * i));
    };
    put32(4, static_cast<std::uint32_t>(wave.size() - 8));

    const fs::path captured = fs::path(RuntimeFolder()) / "stderr.txt";
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, 2);
    PlayWaveSound("silentClick", wave);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the sound library plays on its own thread
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    EXPECT_EQ(test::ReadFile(captured), "");
}

}  // namespace
}  // namespace quillet::platform
