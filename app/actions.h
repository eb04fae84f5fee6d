// The application's actions: the one way in for the buttons, the keys,
// the accessibility layer, the media controls and `gapplication action`.
// Each starts its work and returns; the work's end comes back through the
// main loop and is told to the program's listeners.
//
//   gen-noise, play, stop, play-pause, quit   stateless
//   pause, repeat                             boolean state
//   level                                     the level in dB (double state)
//   noise, speakers, band                     what plays (string state: the
//                                             names the settings keep)
#pragma once

#include "program.h"

// Adds the actions to program->gtk, with their accelerators; the kept
// settings are loaded into the state as the application starts up. Call
// once, before the application runs.
void add_program_actions(Program *program);

// Learns the working folder and what stands at the noise file's name: once
// the program is in the folder it works in.
void learn_working_folder(Program *program);

// Sets every action's enabled flag and state from program->state: the one
// place where what may be done now is decided.
void update_actions(Program *program);

// The sleep timer, which has no action of its own: minutes of audio from now.
void program_set_timer(Program *program, unsigned minutes);
// Each speaker's turn when a layout's speakers play in turn, in seconds.
void program_set_turn(Program *program, unsigned seconds);

// Writes what the store has not written yet, now: at every exit.
void program_keep_settings(Program *program);

// A window has been built or has gone: the actions follow.
void program_window_opened(Program *program);
void program_window_closed(Program *program);

// Measures what is chosen on a worker (a few seconds of the generator, or
// the noise file) for the picture and the heard level; CHANGE_PORTRAIT
// follows.
void program_measure(Program *program);

// Whether a worker is still out (a save, or a playback STOP has not ended).
bool program_busy(const Program *program);

// The program ends without waiting for GenNoise any longer: a run whose
// work has not yet begun is not begun.
void program_give_up_saving(Program *program);
