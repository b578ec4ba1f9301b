#pragma once

#include <string>
#include <string_view>

namespace quillet::platform {

// Plays a WAVE sound asynchronously through the desktop's sound service
// (libcanberra). The sound's bytes are put once per process into a private
// file named after it, which the service plays. Silent, never raising, when
// no sound service runs or the sound cannot be played.
void PlayWaveSound(const std::string& name, std::string_view waveBytes);

}  // namespace quillet::platform
