/* Preloaded (LD_PRELOAD) into the program under test: once its main loop
 * runs, it does what a library does when one of its assertions fails (a C
 * assert, g_error, a sanitizer's report): it writes its last words to
 * standard error and aborts.
 *
 * Before it speaks it tells the test it is there and waits for a go, so
 * that the test can look at the running program's descriptors first:
 *   PINKNOISE_LAST_WORDS_READY_FD  a descriptor it writes "ready\n" to
 *   PINKNOISE_LAST_WORDS_GO_FD     a descriptor it reads one byte from
 *   PINKNOISE_LAST_WORDS           the words, written with fputs */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

typedef int (*RunFn)(void *application, int argc, char **argv);

static int descriptor_from(const char *name)
{
    const char *text = getenv(name);
    char *end = NULL;
    if (text == NULL || *text == '\0')
        return -1;
    const long value = strtol(text, &end, 10);
    return *end == '\0' && value >= 0 ? (int)value : -1;
}

static gboolean say_last_words(gpointer unused)
{
    (void)unused;
    const int ready = descriptor_from("PINKNOISE_LAST_WORDS_READY_FD");
    const int go = descriptor_from("PINKNOISE_LAST_WORDS_GO_FD");
    if (ready >= 0) {
        while (write(ready, "ready\n", 6) < 0 && errno == EINTR) {
        }
        close(ready);
    }
    if (go >= 0) {
        char byte;
        while (read(go, &byte, 1) < 0 && errno == EINTR) {
        }
        close(go);
    }
    const char *words = getenv("PINKNOISE_LAST_WORDS");
    fputs(words != NULL ? words : "last_words: the end\n", stderr);
    abort();
    return G_SOURCE_REMOVE;
}

/* The program's own call: the words are queued for its main loop, which
 * runs once the window is built. */
int g_application_run(void *application, int argc, char **argv)
{
    RunFn real = (RunFn)dlsym(RTLD_NEXT, "g_application_run");
    if (real == NULL)
        abort();
    g_idle_add(say_last_words, NULL);
    return real(application, argc, argv);
}
