/* Preloaded into a program under test (LD_PRELOAD) to make its syncs slow,
 * as on a disk that takes its time: fsync and fdatasync wait
 * PINKNOISE_FSYNC_DELAY_MS milliseconds (3000 when unset or not a number)
 * before the real call. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <time.h>

typedef int (*SyncFn)(int fd);

static long delay_ms(void)
{
    const char *text = getenv("PINKNOISE_FSYNC_DELAY_MS");
    char *end = NULL;
    if (text == NULL || *text == '\0')
        return 3000;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 0)
        return 3000;
    return value;
}

static void wait_a_while(void)
{
    const int saved = errno;
    const long ms = delay_ms();
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    errno = saved;
}

static int call_real(const char *name, int fd)
{
    SyncFn real = (SyncFn)dlsym(RTLD_NEXT, name);
    if (real == NULL) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd);
}

int fsync(int fd)
{
    wait_a_while();
    return call_real("fsync", fd);
}

int fdatasync(int fd)
{
    wait_a_while();
    return call_real("fdatasync", fd);
}
