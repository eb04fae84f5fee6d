#include "noise_choices.h"

#include "tables.h"

#include <glib/gi18n.h>

namespace {

// A combo box and the action it sets, by the action's name: an item per row
// of the choice's table, its id the row's word.
template <typename Row>
GtkWidget *combo(GtkWidget *rows, int row, const char *mnemonic, const char *accessible, const char *tooltip,
                 Rows<Row> items, const char *action, Program *program)
{
    GtkWidget *label = gtk_label_new_with_mnemonic(mnemonic);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    GtkWidget *box = gtk_combo_box_text_new();
    for (const Row &item : items)
        gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(box), item.word, _(item.label));
    // Long items are cut short in the box rather than widen the window; the
    // list shows them whole.
    GList *cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(box));
    for (GList *cell = cells; cell != nullptr; cell = cell->next)
        g_object_set(cell->data, "ellipsize", PANGO_ELLIPSIZE_END, "width-chars", 4, nullptr);
    g_list_free(cells);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), box);
    atk_object_set_name(gtk_widget_get_accessible(box), accessible);
    gtk_widget_set_tooltip_text(box, tooltip);
    g_object_set_data(G_OBJECT(box), "pinknoise-action", const_cast<char *>(action));
    g_object_set_data(G_OBJECT(box), "pinknoise-program", program);
    gtk_widget_set_hexpand(box, TRUE);
    gtk_grid_attach(GTK_GRID(rows), label, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(rows), box, 1, row, 1, 1);
    return box;
}

void changed(GtkComboBox *box, gpointer data)
{
    (void)data;
    const char *id = gtk_combo_box_get_active_id(box);
    const char *action = static_cast<const char *>(g_object_get_data(G_OBJECT(box), "pinknoise-action"));
    Program *program = static_cast<Program *>(g_object_get_data(G_OBJECT(box), "pinknoise-program"));
    if (id != nullptr)
        g_action_group_change_action_state(G_ACTION_GROUP(program->gtk), action, g_variant_new_string(id));
}

void show(GtkWidget *box, const char *id)
{
    const char *shown = gtk_combo_box_get_active_id(GTK_COMBO_BOX(box));
    if (g_strcmp0(shown, id) != 0)
        gtk_combo_box_set_active_id(GTK_COMBO_BOX(box), id);
}

}  // namespace

void build_noise_choices(NoiseChoices *c, Program *program)
{
    c->rows = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(c->rows), 5);
    gtk_grid_set_column_spacing(GTK_GRID(c->rows), 5);
    c->noise = combo(c->rows, 0, _("_Noise"), _("Noise"),
                     _("The file GenNoise makes, or noise made as it plays, without end and never the same"),
                     colour_rows(), "noise", program);
    c->speakers = combo(c->rows, 1, _("Spea_kers"), _("Speakers"),
                        _("One speaker at a time for levelling, or independent noise on each for a wide sound"),
                        layout_rows(), "speakers", program);
    c->band = combo(c->rows, 2, _("_Band"), _("Band"),
                    _("The calibration bands, heard at the same level as full range"), band_rows(), "band",
                    program);
    show_noise_choices(c, program);
    g_signal_connect(c->noise, "changed", G_CALLBACK(changed), nullptr);
    g_signal_connect(c->speakers, "changed", G_CALLBACK(changed), nullptr);
    g_signal_connect(c->band, "changed", G_CALLBACK(changed), nullptr);
}

void show_noise_choices(NoiseChoices *c, const Program *program)
{
    const NoiseChoice &choice = program->state.settings.choice;
    show(c->noise, noise_colour_name(choice.noise));
    show(c->speakers, noise_speakers_name(choice.speakers));
    show(c->band, noise_band_name(choice.band));
}
