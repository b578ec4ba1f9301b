#pragma once

#include <string>

namespace quillet {

// A name that synchronisation tools give the copy they keep when two computers
// changed the same file: "name (conflicted copy 2024-05-01).ext" and
// "name (Someone's conflicted copy ...).ext", "name (Case Conflict).ext" or
// "name (Case Conflict 1).ext", "name.sync-conflict-20240501-103000-ABCDEFG.ext".
// The original's name goes to original.
bool IsSyncConflictName(const std::string& name, std::string& original);

}  // namespace quillet
