// A shared library opened on first use instead of at the program's start,
// for the ones the window does not need before it is drawn.
#pragma once

#include <string>

struct LoadedLibrary {
    void *handle = nullptr;
    std::string failure;  // the loader's words, when the library or a symbol could not be had
};

// Opens SONAME for the rest of the process. Its symbols stay its own
// (RTLD_LOCAL): they neither lengthen every later lookup nor meet the
// program's own functions of the same names.
LoadedLibrary open_library(const char *soname);

// The named symbol, or null with the failure noted.
void *library_symbol(LoadedLibrary *library, const char *name);

// Sets *to to the named function of the library.
template <typename Function>
void find_function(LoadedLibrary *library, Function *&to, const char *name)
{
    to = reinterpret_cast<Function *>(library_symbol(library, name));
}
