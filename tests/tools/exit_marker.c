/* Preloaded into the program (LD_PRELOAD) to tell whether its exit handlers
 * ran: once the application's main loop has returned, a handler is
 * registered that writes "ran" into the file PINKNOISE_EXIT_MARKER names.
 * Registered last, it is the first that exit() runs; _exit runs none. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

typedef int (*RunFn)(void *application, int argc, char **argv);

static void write_marker(void)
{
    const char *path = getenv("PINKNOISE_EXIT_MARKER");
    if (path == NULL)
        return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (write(fd, "ran\n", 4) != 4) {
        /* The test sees a short file as no marker. */
    }
    close(fd);
}

int g_application_run(void *application, int argc, char **argv)
{
    RunFn real = (RunFn)dlsym(RTLD_NEXT, "g_application_run");
    const int status = real != NULL ? real(application, argc, argv) : 1;
    atexit(write_marker);
    return status;
}
