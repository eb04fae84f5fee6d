// What the measuring programs share: a scratch folder to work in, the
// handlers' console lines kept out of the figures, and the process's sizes.
#pragma once

#include "console.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <unistd.h>

// Makes a fresh folder from pattern (ending in XXXXXX) and enters it.
inline bool enter_scratch_folder(char *pattern)
{
    return mkdtemp(pattern) != nullptr && chdir(pattern) == 0;
}

// Sends standard output to /dev/null; returns the descriptor that restores it.
// The console's lines are written by its own thread; each swap waits for
// those handed in so far, so none lands on the wrong side.
inline int quiet_console(void)
{
    std::fflush(stdout);
    console_flush(5000);
    const int console = dup(STDOUT_FILENO);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    close(quiet);
    return console;
}

inline void restore_console(int console)
{
    std::fflush(stdout);
    console_flush(5000);
    dup2(console, STDOUT_FILENO);
    close(console);
}

// A size this process's /proc status gives in kB, such as "VmHWM", or -1.
inline long status_kib(const char *field)
{
    const std::string wanted = std::string(field) + ": %ld kB";
    long kib = -1;
    FILE *status = std::fopen("/proc/self/status", "r");
    char line[256];
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, wanted.c_str(), &kib) == 1)
            break;
    if (status != nullptr)
        std::fclose(status);
    return kib;
}
