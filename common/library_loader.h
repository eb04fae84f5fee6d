// A shared library opened on first use instead of at the program's start,
// for the ones the window does not need before it is drawn.
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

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

// A library's functions (a struct with a LoadedLibrary `library` and its
// function pointers), loaded by whichever thread asks first while the
// others wait. One that could not be loaded can be loaded again later (the
// library installed meanwhile); every attempt is kept for the process's
// life, since another thread may still be reading the one before.
template <typename Functions>
struct LibraryFunctions {
    Functions (*load)(void);
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    std::atomic<const Functions *> current{nullptr};
    std::vector<std::unique_ptr<const Functions>> attempts;
};

template <typename Functions>
const Functions &library_functions(LibraryFunctions<Functions> *slot)
{
    const Functions *loaded = slot->current.load(std::memory_order_acquire);
    if (loaded != nullptr)
        return *loaded;
    pthread_mutex_lock(&slot->lock);
    loaded = slot->current.load(std::memory_order_relaxed);
    if (loaded == nullptr) {
        slot->attempts.emplace_back(new Functions(slot->load()));
        loaded = slot->attempts.back().get();
        slot->current.store(loaded, std::memory_order_release);
    }
    pthread_mutex_unlock(&slot->lock);
    return *loaded;
}

// Loads the library again if it could not be opened. (One that opened
// with a symbol missing would only miss it again.)
template <typename Functions>
void reload_failed_library(LibraryFunctions<Functions> *slot)
{
    const Functions &loaded = library_functions(slot);
    if (loaded.library.handle != nullptr)
        return;
    pthread_mutex_lock(&slot->lock);
    if (slot->current.load(std::memory_order_relaxed) == &loaded) {
        slot->attempts.emplace_back(new Functions(slot->load()));
        slot->current.store(slot->attempts.back().get(), std::memory_order_release);
    }
    pthread_mutex_unlock(&slot->lock);
}
