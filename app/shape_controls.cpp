/*
 * Turns slider moves into state changes on the program's actions and puts the program's settings
 * back on the sliders. The expander is made first, and its first opening makes the controls inside
 * it, shows the settings on them and only then connects their handlers. From then on a handler
 * reads its slider, rounds to the half-dB grid and asks the action group for the new state,
 * without writing the settings itself. Showing the settings goes the other way, with the band
 * handlers blocked meanwhile. A null c->slope marks controls not yet made, and c is handed to
 * handlers as a bare pointer, so it must outlive the widgets.
 */
#include "shape_controls.h"

#include <glib/gi18n.h>

#include <cmath>

namespace {

// The half-dB grid every one of these controls is on.
double on_grid(double value)
{
    // Doubling makes half-dB steps whole numbers: 2.3 becomes 4.6, rounds to 5 and gives 2.5. A
    // tie goes away from zero, so -0.25 gives -0.5.
    return std::round(value * 2) / 2;
}

GtkWidget *scale(GtkOrientation orientation, double low, double high, const char *accessible)
{
    // The step sets how far a key press moves the slider. A drag is rounded only to a tenth of a
    // dB, which is why the handlers round again.
    GtkWidget *s = gtk_scale_new_with_range(orientation, low, high, SHAPE_GAIN_STEP_DB);
    gtk_scale_set_digits(GTK_SCALE(s), 1);
    gtk_range_set_round_digits(GTK_RANGE(s), 1);
    atk_object_set_name(gtk_widget_get_accessible(s), accessible);
    return s;
}

Program *program_of(GtkWidget *widget)
{
    // The pointer is borrowed. It is null on a widget that was never given one, and the handlers
    // use it unchecked, so it has to be set before a handler can run.
    return static_cast<Program *>(g_object_get_data(G_OBJECT(widget), "pinknoise-program"));
}

void slope_moved(GtkRange *range, gpointer)
{
    g_action_group_change_action_state(G_ACTION_GROUP(program_of(GTK_WIDGET(range))->gtk), "slope",
                                       g_variant_new_double(on_grid(gtk_range_get_value(range))));
}

void drift_moved(GtkRange *range, gpointer)
{
    g_action_group_change_action_state(G_ACTION_GROUP(program_of(GTK_WIDGET(range))->gtk), "drift",
                                       g_variant_new_double(on_grid(gtk_range_get_value(range))));
}

void band_moved(GtkRange *, gpointer data)
{
    // The action's state is the whole array of gains, so moving one band reads and sends all of
    // them.
    ShapeControls *c = static_cast<ShapeControls *>(data);
    double gains[SHAPE_BANDS];
    for (int i = 0; i < SHAPE_BANDS; ++i)
        gains[i] = on_grid(gtk_range_get_value(GTK_RANGE(c->bands[i])));
    g_action_group_change_action_state(
        G_ACTION_GROUP(program_of(c->room)->gtk), "shape",
        g_variant_new_fixed_array(G_VARIANT_TYPE_DOUBLE, gains, SHAPE_BANDS, sizeof(double)));
}

void flat_pressed(GtkButton *, gpointer data)
{
    ShapeControls *c = static_cast<ShapeControls *>(data);
    // Only the action is told here; the sliders move when the settings are next shown.
    const double flat[SHAPE_BANDS] = {};
    g_action_group_change_action_state(
        G_ACTION_GROUP(program_of(c->room)->gtk), "shape",
        g_variant_new_fixed_array(G_VARIANT_TYPE_DOUBLE, flat, SHAPE_BANDS, sizeof(double)));
}

void show_value(GtkWidget *s, double value)
{
    if (gtk_range_get_value(GTK_RANGE(s)) != value)
        gtk_range_set_value(GTK_RANGE(s), value);
}

void build_room(ShapeControls *c, Program *program)
{
    GtkWidget *grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 5);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 5);

    GtkWidget *slope_label = gtk_label_new(_("Slope"));
    gtk_label_set_xalign(GTK_LABEL(slope_label), 0.0f);
    c->slope = scale(GTK_ORIENTATION_HORIZONTAL, -SLOPE_LIMIT_DB, SLOPE_LIMIT_DB, _("Slope"));
    gtk_label_set_mnemonic_widget(GTK_LABEL(slope_label), c->slope);
    // The colours' slopes, for the sloped noise to start from.
    static const struct {
        // N_ only marks the names for translation; the _() in the loop below translates them when
        // the marks are added.
        double db;
        const char *name;
    } PRESETS[] = {{-6.0, N_("Brown")}, {-3.0, N_("Pink")}, {0.0, N_("White")}, {3.0, N_("Blue")},
                   {6.0, N_("Violet")}};
    for (const auto &preset : PRESETS)
        gtk_scale_add_mark(GTK_SCALE(c->slope), preset.db, GTK_POS_BOTTOM, _(preset.name));
    gtk_widget_set_hexpand(c->slope, TRUE);
    gtk_grid_attach(GTK_GRID(grid), slope_label, 0, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), c->slope, 1, 0, SHAPE_BANDS, 1);

    for (int i = 0; i < SHAPE_BANDS; ++i) {
        c->bands[i] = scale(GTK_ORIENTATION_VERTICAL, -SHAPE_GAIN_LIMIT_DB, SHAPE_GAIN_LIMIT_DB, SHAPE_BAND_NAMES[i]);
        // A vertical GTK scale has its lowest value at the top; inverting it puts boosts above
        // cuts.
        gtk_range_set_inverted(GTK_RANGE(c->bands[i]), TRUE);
        gtk_widget_set_size_request(c->bands[i], -1, 120);
        g_object_set_data(G_OBJECT(c->bands[i]), "pinknoise-program", program);
        GtkWidget *name = gtk_label_new(SHAPE_BAND_NAMES[i]);
        gtk_grid_attach(GTK_GRID(grid), c->bands[i], i + 1, 1, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), name, i + 1, 2, 1, 1);
    }
    c->flat = gtk_button_new_with_label(_("Flat"));
    gtk_grid_attach(GTK_GRID(grid), c->flat, 0, 1, 1, 1);

    GtkWidget *drift_label = gtk_label_new(_("Drift"));
    gtk_label_set_xalign(GTK_LABEL(drift_label), 0.0f);
    c->drift = scale(GTK_ORIENTATION_HORIZONTAL, 0, DRIFT_LIMIT_DB, _("Drift"));
    gtk_label_set_mnemonic_widget(GTK_LABEL(drift_label), c->drift);
    gtk_grid_attach(GTK_GRID(grid), drift_label, 0, 3, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), c->drift, 1, 3, SHAPE_BANDS, 1);
    g_object_set_data(G_OBJECT(c->slope), "pinknoise-program", program);
    g_object_set_data(G_OBJECT(c->drift), "pinknoise-program", program);
    gtk_container_add(GTK_CONTAINER(c->room), grid);
    gtk_widget_show_all(grid);

    // Shown before the handlers are connected, so that setting the first values sends nothing to
    // the actions. c->slope must already be set, or this call would return at once.
    show_shape_controls(c, program);
    g_signal_connect(c->slope, "value-changed", G_CALLBACK(slope_moved), nullptr);
    g_signal_connect(c->drift, "value-changed", G_CALLBACK(drift_moved), nullptr);
    for (GtkWidget *band : c->bands)
        g_signal_connect(band, "value-changed", G_CALLBACK(band_moved), c);
    g_signal_connect(c->flat, "clicked", G_CALLBACK(flat_pressed), c);
}

void room_opened(GObject *room, GParamSpec *, gpointer data)
{
    ShapeControls *c = static_cast<ShapeControls *>(data);
    // The signal comes on closing as well as opening. A slope that is already there means an
    // earlier opening made the controls.
    if (c->slope != nullptr || !gtk_expander_get_expanded(GTK_EXPANDER(room)))
        return;
    build_room(c, program_of(c->room));
}

}  // namespace

// The room opens closed, and its twelve sliders, their values and marks laid
// out as they are made, would hold up the window's first frame for what no
// one sees yet: they are made when the room is first opened.
void build_shape_controls(ShapeControls *c, Program *program)
{
    c->room = gtk_expander_new(_("Shape"));
    g_object_set_data(G_OBJECT(c->room), "pinknoise-program", program);
    g_signal_connect(c->room, "notify::expanded", G_CALLBACK(room_opened), c);
}

void show_shape_controls(ShapeControls *c, const Program *program)
{
    if (c->slope == nullptr)
        return;
    const Settings &s = program->state.settings;
    // Slope and Drift keep their handlers while shown: each sends a single value, so there is no
    // mix to hold back.
    show_value(c->slope, s.slope_db);
    show_value(c->drift, s.drift_db);
    // All shown before any is read back: a band's value-changed reads them
    // all, and must not send a mix of old and new.
    for (int i = 0; i < SHAPE_BANDS; ++i)
        g_signal_handlers_block_matched(c->bands[i], G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                        reinterpret_cast<gpointer>(band_moved), nullptr);
    // Going from all 0 to all 3, an unblocked handler would send 3, 0, 0 and so on after the first
    // slider.
    for (int i = 0; i < SHAPE_BANDS; ++i)
        show_value(c->bands[i], s.shape_db[i]);
    // Signals emitted during a block are dropped, not queued, so unblocking sends nothing late.
    // Each block needs its own unblock, or the slider would stay silent.
    for (int i = 0; i < SHAPE_BANDS; ++i)
        g_signal_handlers_unblock_matched(c->bands[i], G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                          reinterpret_cast<gpointer>(band_moved), nullptr);
}
