#pragma once

namespace quillet {

// The wait cursor over the application while a long operation on the
// user-interface thread runs: shown while any of these lives. Each pushes onto
// the application's own override-cursor stack and pops on every path out, so
// nested ones need no count of their own.
class TBusyCursor {
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

}  // namespace quillet
