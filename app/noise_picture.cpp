#include "noise_picture.h"

#include "status_text.h"

#include <glib/gi18n.h>

#include <cmath>

namespace {

// The levels drawn: this many dB from the top of the picture to its foot.
const double RANGE_DB = 60.0;
const double LOW_HZ = 20.0;
const double HIGH_HZ = 20000.0;

// Null until a portrait has been shown; the view keeps ownership.
NoisePortrait *portrait_of(GtkWidget *view)
{
    return static_cast<NoisePortrait *>(g_object_get_data(G_OBJECT(view), "pinknoise-portrait"));
}

void free_portrait(gpointer data)
{
    delete static_cast<NoisePortrait *>(data);
}

// Equal frequency ratios take equal widths: at width 300, 20 Hz falls at 0, 200 Hz at 100, 2 kHz
// at 200 and 20 kHz at 300.
double x_of(double hz, double width)
{
    return width * std::log(hz / LOW_HZ) / std::log(HIGH_HZ / LOW_HZ);
}

// The fallback is used when the theme does not define the name.
GdkRGBA theme_colour(GtkStyleContext *style, const char *name, const GdkRGBA &otherwise)
{
    GdkRGBA colour;
    return gtk_style_context_lookup_color(style, name, &colour) ? colour : otherwise;
}

gboolean draw(GtkWidget *view, cairo_t *cr, gpointer data)
{
    (void)data;
    const double width = gtk_widget_get_allocated_width(view);
    const double height = gtk_widget_get_allocated_height(view);
    GtkStyleContext *style = gtk_widget_get_style_context(view);
    gtk_render_background(style, cr, 0, 0, width, height);
    GdkRGBA text;
    gtk_style_context_get_color(style, gtk_style_context_get_state(style), &text);
    const GdkRGBA accent = theme_colour(style, "theme_selected_bg_color", GdkRGBA{0.2, 0.5, 0.9, 1.0});

    // A faint grid: the octaves at 31.5 Hz, 125 Hz, 500 Hz, 2 kHz and 8 kHz.
    cairo_set_line_width(cr, 1.0);
    cairo_set_source_rgba(cr, text.red, text.green, text.blue, 0.15);
    for (double hz : {31.5, 125.0, 500.0, 2000.0, 8000.0}) {
        const double x = std::floor(x_of(hz, width)) + 0.5;
        cairo_move_to(cr, x, 0);
        cairo_line_to(cr, x, height);
    }
    cairo_stroke(cr);

    const NoisePortrait *p = portrait_of(view);
    if (p == nullptr || !p->measured)
        return FALSE;
    // The top of the picture sits a little above the loudest band.
    double top = -1e300;
    for (double level : p->bands.level_db)
        top = std::max(top, level);
    top += 6.0;
    const auto y_of = [&](double db) { return height * (top - db) / RANGE_DB; };
    const size_t n = p->bands.centre_hz.size();
    const double bar = width / 31.0 * 0.7;
    cairo_set_source_rgba(cr, accent.red, accent.green, accent.blue, 0.85);
    for (size_t i = 0; i < n; ++i) {
        const double x = x_of(p->bands.exact_hz[i], width);
        const double y = std::max(0.0, y_of(p->bands.level_db[i]));
        cairo_rectangle(cr, x - bar / 2, y, bar, height - y);
    }
    cairo_fill(cr);
    // One band (a third-octave) has no line to fit.
    if (p->fit_from_hz == p->fit_to_hz)
        return FALSE;
    // The ideal line, through the fit's level at 1 kHz, over the range
    // fitted: the colour's straight line, or its curve through the shape,
    // a few points to each band.
    cairo_set_source_rgba(cr, text.red, text.green, text.blue, 0.9);
    cairo_set_line_width(cr, 1.5);
    const double from = std::max(p->fit_from_hz / 1.12, LOW_HZ);
    const double to = std::min(p->fit_to_hz * 1.12, HIGH_HZ);
    const int points = p->shaped ? static_cast<int>(std::ceil(4 * 3 * std::log2(to / from))) : 1;
    for (int i = 0; i <= points; ++i) {
        const double hz = from * std::pow(to / from, static_cast<double>(i) / points);
        const double x = x_of(hz, width), y = y_of(portrait_ideal_db(*p, hz));
        if (i == 0)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
    }
    cairo_stroke(cr);
    return FALSE;
}

}  // namespace

GtkWidget *spectrum_view_new(void)
{
    GtkWidget *view = gtk_drawing_area_new();
    gtk_widget_set_size_request(view, 40, 52);
    gtk_widget_set_hexpand(view, TRUE);
    // Redrawn in the theme's colours, dark or light, whenever they change.
    g_signal_connect(view, "draw", G_CALLBACK(draw), nullptr);
    AtkObject *accessible = gtk_widget_get_accessible(view);
    atk_object_set_name(accessible, _("Spectrum"));
    atk_object_set_role(accessible, ATK_ROLE_IMAGE);
    return view;
}

void spectrum_view_show(GtkWidget *view, const NoisePortrait &portrait)
{
    // The view keeps its own copy, so the caller's portrait may go away; setting the key again
    // frees the previous copy, and destroying the widget frees the last.
    g_object_set_data_full(G_OBJECT(view), "pinknoise-portrait", new NoisePortrait(portrait), free_portrait);
    const std::string description = describe_spectrum(portrait);
    atk_object_set_description(gtk_widget_get_accessible(view), description.c_str());
    gtk_widget_queue_draw(view);
}
