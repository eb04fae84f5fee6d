// The command line's export:
//   pinknoise --export FILE [--noise file|pink|brown|white] [--speakers both|left|right|wide]
//             [--band full|speaker|sub] [--minutes N] [--rate 44100|48000|88200|96000]
//             [--format flac|wav16|wav24|float] [--level DB]
// It runs before the toolkit starts and needs neither a display nor a sound
// server. What is not given is what the window would use: the kept
// settings, else pink endless noise on both speakers, the full band, ten
// minutes at 48 kHz, -22 dB, in the format the name's extension asks for.
#pragma once

// Whether argv asks for an export (--export FILE or --export=FILE).
bool export_requested(int argc, char **argv);

// Writes the file and prints one line on standard output saying what was
// written; on a terminal, the progress on the way. Returns the exit status:
// 0 when the file is written, 1 when the write or the noise file failed
// (the system's reason on standard error, nothing left behind), 2 for a
// request that cannot be met (a message naming what is allowed, no file),
// 128 + the signal when SIGINT, SIGTERM or SIGHUP cancelled it.
int run_export_command(int argc, char **argv);
