#include "console.h"

#include <cstdarg>
#include <cstdio>

void say_line(const char *text)
{
    std::puts(text);
    std::fflush(stdout);
}

void say_format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}
