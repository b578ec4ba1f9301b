#pragma once

namespace quillet {

// A nested busy cursor around long operations on the user-interface thread:
// the first Begin shows the wait cursor, the matching last End restores it.
void BeginBusyCursor();
void EndBusyCursor();

// Pairs Begin and End on every path out of a scope.
class TBusyCursor {
public:
    TBusyCursor() { BeginBusyCursor(); }
    ~TBusyCursor() { EndBusyCursor(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

}  // namespace quillet
