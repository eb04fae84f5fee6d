// The shaping controls, a room of their own below the choices: the sloped
// noise's Slope, the ten octave sliders with Flat, and the Drift; each bound
// to its action (slope, shape, drift), so that the bus and the window agree.
#pragma once

#include "program.h"
#include "shape.h"

#include <gtk/gtk.h>

struct ShapeControls {
    GtkWidget *room = nullptr;  // an expander holding the rest
    GtkWidget *slope = nullptr;
    GtkWidget *bands[SHAPE_BANDS] = {};
    GtkWidget *flat = nullptr;
    GtkWidget *drift = nullptr;
};

// Builds the room, closed; its controls are made when it is first opened,
// showing the program's settings then. Moving a control sets its action's
// state.
void build_shape_controls(ShapeControls *controls, Program *program);

// Shows the program's settings again, after a change from elsewhere (nothing
// while the room has never been opened).
void show_shape_controls(ShapeControls *controls, const Program *program);
