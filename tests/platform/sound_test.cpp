#include "platform/sound.h"

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace quillet::platform
