// The choices of what plays: Noise, Speakers and Band, and with a surround
// layout its Speaker, each a combo box whose items a screen reader can
// select, bound to the application's string-state actions of the same names.
#pragma once

#include "program.h"

#include <gtk/gtk.h>

struct NoiseChoices {
    GtkWidget *rows = nullptr;      // a grid: the three rows, top to bottom
    GtkWidget *noise = nullptr;     // ids "file", "pink", "brown", "white", "smpte"
    GtkWidget *speakers = nullptr;  // "both", "left", "right", "wide"
    GtkWidget *band = nullptr;      // "full", "speaker", "sub", then a sub-list each of "octave-…" and "third-…"
    // With 5.1 or 7.1 only: the layout's speakers and "all", each
    // speaker's turn in seconds, and what the LFE plays.
    GtkWidget *speaker_row = nullptr;  // the label, the box and the turn
    GtkWidget *speaker = nullptr;
    GtkWidget *turn_spin = nullptr;
    GtkWidget *lfe_note = nullptr;
    NoiseSpeakers speaker_items = SPEAKERS_BOTH;  // the layout whose speakers the box lists
};

// Builds the rows, showing program's current choice; a change of a box
// changes its action's state.
void build_noise_choices(NoiseChoices *choices, Program *program);

// Shows program's current choice again (after a change from elsewhere:
// the bus, the command line of gapplication).
void show_noise_choices(NoiseChoices *choices, const Program *program);
