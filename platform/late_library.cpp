/*
 * Opens shared libraries by name at run time and looks up their functions, turning each failure
 * into an EQuillet that names the library.
 */
#include "platform/late_library.h"

#include <dlfcn.h>

#include "platform/errors.h"

namespace quillet::platform {

void* OpenLateLibrary(const std::string& soname, const std::string& what) {
    // Local: the library's symbols must not stand in for anyone else's.
    void* library = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW binds every symbol at open, so a library that cannot resolve its own references
    // fails here rather than at a first call.
    if (!library) {
        const char* reason = ::dlerror();
        throw EQuillet(what + " (" + soname + ") cannot be loaded: " + (reason ? reason : "unknown error") +
                       ". Is its package installed?");
    }
    return library;
}

void* LateLibrarySymbol(void* library, const char* name, const std::string& what) {
    ::dlerror();
    void* symbol = ::dlsym(library, name);
    if (!symbol)
        throw EQuillet(what + " cannot be used: it has no function " + name + ".");
    return symbol;
}

}  // namespace quillet::platform
