#include "platform/protected_mode.h"

#include <cstdlib>
#include <cstring>

namespace quillet::platform {

bool IsProtectedModeProcess() {
    const char* value = std::getenv("QUILLET_PROTECTED_MODE");
    return value && std::strcmp(value, "1") == 0;
}

}  // namespace quillet::platform
