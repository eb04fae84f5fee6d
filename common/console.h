// Console lines: every line is flushed as soon as it is printed, so a user
// who pipes or logs the output sees it as it happens and loses nothing if
// the program is killed.
#pragma once

// Prints text followed by a line feed, like puts().
void say_line(const char *text);

// Prints formatted text, like printf(); the format carries its own line feeds.
void say_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
