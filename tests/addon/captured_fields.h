#pragma once

// Captured fields in a line of a table: T(u"user", u"alice"), P(u"pass", u"s3cret").

#include "addon/addon_items.h"
#include "vault/items/login_fields.h"

namespace quillet::addon::testing {

inline TQlCapturedField T(const char16_t* name, const char16_t* value) {
    return {name, value, fkText};
}
inline TQlCapturedField P(const char16_t* name, const char16_t* value) {
    return {name, value, fkPassword};
}

}  // namespace quillet::addon::testing
