#pragma once

namespace quillet::platform {

// Whether this process runs confined, like a protected-mode browser tab: it may
// not write the vault or the settings itself and hands that to the broker. A
// confined add-on host (and a test) says so with QUILLET_PROTECTED_MODE=1 in the
// environment; nothing else on Linux tells.
bool IsProtectedModeProcess();

}  // namespace quillet::platform
