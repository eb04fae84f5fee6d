/*
 * Failures of dlopen and dlsym are kept as text in the LoadedLibrary, where the first one recorded
 * stays.
 */
#include "library_loader.h"

#include <dlfcn.h>

LoadedLibrary open_library(const char *soname)
{
    LoadedLibrary library;
    library.handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) {
        // Reading dlerror also clears it, so one call has to serve both the null test and the
        // copy.
        const char *why = dlerror();
        library.failure = why != nullptr ? why : std::string(soname) + " could not be loaded";
    }
    return library;
}

void *library_symbol(LoadedLibrary *library, const char *name)
{
    if (library->handle == nullptr)
        return nullptr;
    void *symbol = dlsym(library->handle, name);
    if (symbol == nullptr && library->failure.empty()) {
        const char *why = dlerror();
        library->failure = why != nullptr ? why : std::string(name) + " is missing";
    }
    return symbol;
}
