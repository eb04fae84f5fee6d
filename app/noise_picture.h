// The picture of what is chosen: its third-octave bands as they were
// measured, beside the colour's ideal line, drawn in the theme's colours.
// It measures nothing itself; it draws the portrait it is given.
#pragma once

#include "portrait.h"

#include <gtk/gtk.h>

// A drawing area of its own size, accessible as "Spectrum".
GtkWidget *spectrum_view_new(void);

// Shows the portrait (copied) and says in the accessible description what
// was measured.
void spectrum_view_show(GtkWidget *view, const NoisePortrait &portrait);
