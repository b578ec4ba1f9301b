#pragma once

namespace quillet::addon {

// The name browsers know the host program by (its native-messaging manifest).
inline constexpr char kHostName[] = "com.tamberworks.quillet";
// The extension, as each browser names it. The Chromium id follows from the
// public key in the extension's manifest, so it is the same on every machine.
inline constexpr char kChromiumExtensionId[] = "kjeejfganfgleemendacelnikidagnlf";
inline constexpr char kFirefoxExtensionId[] = "quillet@tamberworks.com";

}  // namespace quillet::addon
