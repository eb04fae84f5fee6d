// Save As: the noise as the window has chosen it (noise, speakers, band,
// level), written to a file on a worker, with progress and Cancel. The
// file name, the length and the format come from the desktop's file
// dialog (a portal serves it inside a sandbox), asked without waiting.
#pragma once

#include "program.h"
#include "render.h"

#include <gtk/gtk.h>

// Asks for the file; the export starts when the dialog answers. parent may
// be null. One dialog and one export at a time: while either is under way
// this does nothing (the action is greyed then).
void start_save_as(Program *program, GtkWindow *parent);

// Closes the dialog, if it is open, without an answer: nothing is saved.
// False while GTK's own question over it ("Replace?") still has to return:
// that has been told to end, and the call is to be made again from the
// program's main loop.
bool close_save_as_dialog(Program *program);

// Ends an export under way within a block; nothing is left behind.
void cancel_save_as(Program *program);

// How far the export under way has come, 0 to 1.
double save_as_fraction(const Program *program);
