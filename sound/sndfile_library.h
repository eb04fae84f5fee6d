// libsndfile is loaded on first use (sndfile_library.cpp).
#pragma once

// Tries again to load it if it could not be loaded before (it may have
// been installed since). Any thread.
void reload_failed_sndfile(void);
