// Console lines. A user who pipes or logs the output sees each line as it
// happens, whole and in order, and a paused terminal or a pipe nobody reads
// never holds up the program: lines are queued and a writer thread of the
// console's own puts them on standard output.
//
// The thread that runs the default GLib main context (the window's) never
// waits: its lines are queued and say_line returns. On any other thread a
// line is, in the ordinary case, out before say_line returns (the caller
// waits for it), so a process that ends at once loses
// nothing; the main loop's lines are out once console_finish has run. Once
// the writer is stuck on a blocked output, callers no longer wait; their
// lines follow when the output moves again, up to 8 MiB of them, and later
// ones are dropped. Where the output is gone (closed, or a pipe without a
// reader) lines are dropped.
#pragma once

// Prints text followed by a line feed, like puts().
void say_line(const char *text);

// Prints formatted text, like printf(); the format carries its own line feeds.
void say_format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Waits until every line handed in so far is written (or dropped because the
// output is gone), for at most timeout_ms. Returns whether they all were.
bool console_flush(int timeout_ms);

// For the end of main: the same bounded flush, so that the last lines are
// out before the process ends, but never a hang on a stuck output. It
// registers nothing with atexit; the caller decides when.
bool console_finish(int timeout_ms);

// Opens /dev/null onto any of descriptors 0, 1 and 2 that is closed (0 for
// reading, 1 and 2 for writing), so that no file the program opens later
// lands on one of them and receives its console lines. To be called first
// thing in main. Returns false if one could not be filled.
bool guard_standard_descriptors(void);
