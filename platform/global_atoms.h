#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::platform {

// The session's global atom table: small strings that processes hand each other
// as 16-bit numbers (ids from 0xC000). It lives in POSIX shared memory
// (SessionObjectName("atoms"), mode 0600) under a process-shared robust mutex, so
// a process that dies while holding it does not block the others.
//
// Names are 1 to 255 bytes. They match ignoring ASCII case and keep the
// spelling of their first add; each add counts a reference and each delete
// drops one, and the atom goes when none is left. Atoms outlive the process
// that added them, as on Windows: the receiver of an atom deletes it.
class GlobalAtoms {
public:
    static constexpr std::uint16_t kFirstAtom = 0xC000;
    static constexpr std::size_t kMaxName = 255;

    // The atom of the name, added or with one more reference; 0 when the name
    // is empty or too long, or the table is full or cannot be opened. With
    // exactCase, only an atom of exactly this spelling is shared: an atom that
    // differs in case gets a new entry (for callers that need their bytes back).
    static std::uint16_t Add(std::string_view name, bool exactCase = false);
    // The atom of the name without adding a reference; 0 when none.
    static std::uint16_t Find(std::string_view name);
    // The atom's name; nullopt for an id that holds no atom.
    static std::optional<std::string> GetName(std::uint16_t atom);
    // Drops one reference; false for an id that holds no atom.
    static bool Delete(std::uint16_t atom);
    // The atom's current reference count (0 for none); for tests and diagnostics.
    static std::uint32_t References(std::uint16_t atom);
};

}  // namespace quillet::platform
