#pragma once

#include <string>

namespace quillet::platform {

// Shared libraries opened when first needed instead of at program start. Every
// library a program links is mapped and relocated by the dynamic loader at each
// start, with all it brings itself (libcurl alone brings two dozen), whether
// the run ever uses it or not.

// Opens the library by its runtime name ("libcurl.so.4"); `what` names it in
// the error ("The HTTP library"). Raises EQuillet when it cannot be loaded. The
// library stays loaded for the life of the process: libraries such as libcurl
// keep state and handlers of their own that must not be unmapped.
void* OpenLateLibrary(const std::string& soname, const std::string& what);

// A function of a library opened above; raises EQuillet when it has none.
void* LateLibrarySymbol(void* library, const char* name, const std::string& what);

template <class F>
F LateLibraryFunction(void* library, const char* name, const std::string& what) {
    return reinterpret_cast<F>(LateLibrarySymbol(library, name, what));
}

}  // namespace quillet::platform
