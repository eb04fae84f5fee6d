#include "noise_choices.h"

#include "actions.h"
#include "settings.h"
#include "speakers.h"
#include "status_text.h"
#include "tables.h"

#include <glib/gi18n.h>

namespace {

// An item per row of the choice's table, its id the row's word.
template <typename Row> GtkWidget *list_box(Rows<Row> items)
{
    GtkWidget *box = gtk_combo_box_text_new();
    for (const Row &item : items)
        gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(box), item.word, _(item.label));
    return box;
}

// A combo box sizes its shown row to fit every row of its list, laying each
// one out: the Band box's forty-one bands held up the window's first frame.
// These rows are cut short at a few characters' width, which is all the
// window asks of them, and each box gets its column's width whatever it
// shows; the list, when it drops down, measures its own rows. (The Speaker
// box's rows are not cut short: it keeps the width of its widest, so that
// the window does not change width with the speaker chosen.)
void measure_the_shown_row_only(GtkWidget *box)
{
    GtkWidget *shown = gtk_bin_get_child(GTK_BIN(box));
    if (GTK_IS_CELL_VIEW(shown))
        gtk_cell_view_set_fit_model(GTK_CELL_VIEW(shown), FALSE);
}

// A combo box's row and the action it sets, by the action's name.
GtkWidget *combo(GtkWidget *rows, int row, const char *mnemonic, const char *accessible, const char *tooltip,
                 GtkWidget *box, const char *action, Program *program)
{
    GtkWidget *label = gtk_label_new_with_mnemonic(mnemonic);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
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
    measure_the_shown_row_only(box);
    gtk_grid_attach(GTK_GRID(rows), label, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(rows), box, 1, row, 1, 1);
    return box;
}

bool in_a_series(const BandRow &row)
{
    return row.fraction > 0 && row.fraction < 4;
}

// The series' sub-lists, once: the Band box's store holds the bands of their
// own until then.
void list_band_series(GtkWidget *box)
{
    GtkTreeStore *store = GTK_TREE_STORE(gtk_combo_box_get_model(GTK_COMBO_BOX(box)));
    if (store == nullptr || g_object_get_data(G_OBJECT(box), "pinknoise-series-listed") != nullptr)
        return;
    g_object_set_data(G_OBJECT(box), "pinknoise-series-listed", box);
    GtkTreeIter series[4];
    bool listed[4] = {};
    for (const BandRow &row : band_rows()) {
        if (!in_a_series(row))
            continue;
        if (!listed[row.fraction]) {
            gtk_tree_store_append(store, &series[row.fraction], nullptr);
            gtk_tree_store_set(store, &series[row.fraction], 1, describe_band_series(row.fraction).c_str(), -1);
            listed[row.fraction] = true;
        }
        GtkTreeIter item;
        gtk_tree_store_append(store, &item, &series[row.fraction]);
        gtk_tree_store_set(store, &item, 0, row.word, 1, describe_band(row).c_str(), -1);
    }
}

gboolean list_band_series_now(gpointer data)
{
    GtkWidget *box = static_cast<GtkWidget *>(data);
    list_band_series(box);
    g_object_unref(box);
    return G_SOURCE_REMOVE;
}

gboolean band_box_drawn(GtkWidget *box, cairo_t *, gpointer)
{
    g_signal_handlers_disconnect_by_func(box, reinterpret_cast<gpointer>(band_box_drawn), nullptr);
    g_idle_add(list_band_series_now, g_object_ref(box));
    return FALSE;
}

// The Band box: the bands of their own, then each series of bands as a
// sub-list of its own, so that forty-one bands do not make one long list.
// Each row of the store is a menu item made with the box, so the series
// follow once the window's first frame is drawn (at once where the kept band
// is one of them, which the box must show).
GtkWidget *band_box(void)
{
    GtkTreeStore *store = gtk_tree_store_new(2, G_TYPE_STRING, G_TYPE_STRING);
    for (const BandRow &row : band_rows()) {
        if (in_a_series(row))
            continue;
        GtkTreeIter item;
        gtk_tree_store_append(store, &item, nullptr);
        gtk_tree_store_set(store, &item, 0, row.word, 1, describe_band(row).c_str(), -1);
    }
    GtkWidget *box = gtk_combo_box_new_with_model(GTK_TREE_MODEL(store));
    g_object_unref(store);
    gtk_combo_box_set_id_column(GTK_COMBO_BOX(box), 0);
    GtkCellRenderer *cell = gtk_cell_renderer_text_new();
    gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(box), cell, TRUE);
    gtk_cell_layout_set_attributes(GTK_CELL_LAYOUT(box), cell, "text", 1, nullptr);
    g_signal_connect_after(box, "draw", G_CALLBACK(band_box_drawn), nullptr);
    return box;
}

void changed(GtkComboBox *box, gpointer data)
{
    (void)data;
    const char *id = gtk_combo_box_get_active_id(box);
    const char *action = static_cast<const char *>(g_object_get_data(G_OBJECT(box), "pinknoise-action"));
    Program *program = static_cast<Program *>(g_object_get_data(G_OBJECT(box), "pinknoise-program"));
    // With no item selected the id is null and the action keeps its state. The new string variant
    // is floating, so the call takes it over and nothing is left to release.
    if (id != nullptr)
        g_action_group_change_action_state(G_ACTION_GROUP(program->gtk), action, g_variant_new_string(id));
}

struct Wanted {
    const char *id;
    int column;
    GtkTreeIter iter;
    bool found;
};

gboolean find_id(GtkTreeModel *model, GtkTreePath *, GtkTreeIter *iter, gpointer data)
{
    Wanted *wanted = static_cast<Wanted *>(data);
    gchar *id = nullptr;
    gtk_tree_model_get(model, iter, wanted->column, &id, -1);
    wanted->found = g_strcmp0(id, wanted->id) == 0;
    g_free(id);
    if (wanted->found)
        wanted->iter = *iter;
    return wanted->found;
}

// The Band box's ids are in its sub-lists too, which
// gtk_combo_box_set_active_id does not look into.
void show(GtkWidget *box, const char *id)
{
    const char *shown = gtk_combo_box_get_active_id(GTK_COMBO_BOX(box));
    if (g_strcmp0(shown, id) == 0)
        return;
    Wanted wanted{id, gtk_combo_box_get_id_column(GTK_COMBO_BOX(box)), {}, false};
    if (id != nullptr)
        gtk_tree_model_foreach(gtk_combo_box_get_model(GTK_COMBO_BOX(box)), find_id, &wanted);
    if (wanted.found)
        gtk_combo_box_set_active_iter(GTK_COMBO_BOX(box), &wanted.iter);
    else if (id == nullptr)
        gtk_combo_box_set_active(GTK_COMBO_BOX(box), -1);
}

void turn_changed(GtkSpinButton *spin, gpointer data)
{
    program_set_turn(static_cast<Program *>(data), static_cast<unsigned>(gtk_spin_button_get_value_as_int(spin)));
}

// The Speaker row, under the three: a box, then each speaker's turn for
// Each in turn; and a line that says what the LFE plays.
void build_speaker_row(NoiseChoices *c, Program *program)
{
    GtkWidget *label = gtk_label_new_with_mnemonic(_("Speak_er"));
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    c->speaker = gtk_combo_box_text_new();
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), c->speaker);
    atk_object_set_name(gtk_widget_get_accessible(c->speaker), _("Speaker"));
    gtk_widget_set_tooltip_text(c->speaker, _("The one speaker that plays, or each in turn clockwise from the front "
                                              "left (Alt+Right and Alt+Left step)"));
    g_object_set_data(G_OBJECT(c->speaker), "pinknoise-action", const_cast<char *>("speaker"));
    g_object_set_data(G_OBJECT(c->speaker), "pinknoise-program", program);
    gtk_widget_set_hexpand(c->speaker, TRUE);
    c->turn_spin = gtk_spin_button_new_with_range(TURN_MIN_SECONDS, TURN_MAX_SECONDS, 1);
    gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(c->turn_spin), TRUE);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(c->turn_spin), program->state.settings.turn_seconds);
    gtk_entry_set_width_chars(GTK_ENTRY(c->turn_spin), 3);
    atk_object_set_name(gtk_widget_get_accessible(c->turn_spin), _("Seconds each"));
    gtk_widget_set_tooltip_text(c->turn_spin, _("How long each speaker plays in turn"));
    GtkWidget *unit = gtk_label_new(_("seconds each"));
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_box_pack_start(GTK_BOX(box), c->speaker, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), c->turn_spin, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), unit, FALSE, FALSE, 0);
    // The label follows the box, which is shown and hidden with the layout.
    gtk_grid_attach(GTK_GRID(c->rows), label, 0, 3, 1, 1);
    gtk_grid_attach(GTK_GRID(c->rows), box, 1, 3, 1, 1);
    g_object_bind_property(box, "visible", label, "visible", G_BINDING_SYNC_CREATE);
    g_object_bind_property(box, "no-show-all", label, "no-show-all", G_BINDING_SYNC_CREATE);
    c->speaker_row = box;
    c->lfe_note = gtk_label_new(_("The subwoofer (LFE) plays the subwoofer band, 20 – 80 Hz, whatever the Band."));
    gtk_label_set_xalign(GTK_LABEL(c->lfe_note), 0.0f);
    gtk_label_set_line_wrap(GTK_LABEL(c->lfe_note), TRUE);
    gtk_grid_attach(GTK_GRID(c->rows), c->lfe_note, 0, 4, 2, 1);
}

}  // namespace

void build_noise_choices(NoiseChoices *c, Program *program)
{
    c->rows = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(c->rows), 5);
    gtk_grid_set_column_spacing(GTK_GRID(c->rows), 5);
    c->noise = combo(c->rows, 0, _("_Noise"), _("Noise"),
                     _("The file GenNoise makes, or noise made as it plays, without end and never the same"),
                     list_box(colour_rows()), "noise", program);
    c->speakers = combo(c->rows, 1, _("Spea_kers"), _("Speakers"),
                        _("One speaker at a time for levelling, or independent noise on each for a wide sound"),
                        list_box(layout_rows()), "speakers", program);
    c->band = combo(c->rows, 2, _("_Band"), _("Band"),
                    _("The calibration bands, heard at the same level as full range"), band_box(), "band",
                    program);
    build_speaker_row(c, program);
    show_noise_choices(c, program);
    g_signal_connect(c->noise, "changed", G_CALLBACK(changed), nullptr);
    g_signal_connect(c->speakers, "changed", G_CALLBACK(changed), nullptr);
    g_signal_connect(c->band, "changed", G_CALLBACK(changed), nullptr);
    g_signal_connect(c->speaker, "changed", G_CALLBACK(changed), nullptr);
    g_signal_connect(c->turn_spin, "value-changed", G_CALLBACK(turn_changed), program);
}

void show_noise_choices(NoiseChoices *c, const Program *program)
{
    const NoiseChoice &choice = program->state.settings.choice;
    show(c->noise, noise_colour_name(choice.noise));
    show(c->speakers, noise_speakers_name(choice.speakers));
    const BandRow *band = band_row(choice.band);
    if (band != nullptr && in_a_series(*band))
        list_band_series(c->band);
    show(c->band, noise_band_name(choice.band));
    // A band of a series is in a sub-list, and the box's selection names
    // the sub-list: the band itself is said as the box's description.
    const std::string said = band != nullptr && band->fraction != 0 ? describe_band(*band) : "";
    atk_object_set_description(gtk_widget_get_accessible(c->band), said.c_str());
    const LayoutRow *layout = one_speaker_layout(choice.speakers) ? layout_row(choice.speakers) : nullptr;
    gtk_widget_set_visible(c->speaker_row, layout != nullptr);
    gtk_widget_set_visible(c->lfe_note, layout != nullptr);
    gtk_widget_set_no_show_all(c->speaker_row, layout == nullptr);
    gtk_widget_set_no_show_all(c->lfe_note, layout == nullptr);
    if (layout == nullptr)
        return;
    if (c->speaker_items != choice.speakers) {
        // The items of another layout: listed anew without telling the action.
        g_signal_handlers_block_matched(c->speaker, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                        reinterpret_cast<gpointer>(changed), nullptr);
        gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(c->speaker));
        SpeakerPosition order[8];
        walk_order(layout, order);
        for (int i = 0; i < layout->channels; ++i) {
            const SpeakerRow *row = speaker_row(layout, order[i]);
            gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(c->speaker), row->word, _(row->label));
        }
        gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(c->speaker), "all", _("Each in turn"));
        c->speaker_items = choice.speakers;
        show(c->speaker, speaker_choice_word(choice));
        g_signal_handlers_unblock_matched(c->speaker, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                          reinterpret_cast<gpointer>(changed), nullptr);
    } else {
        show(c->speaker, speaker_choice_word(choice));
    }
    gtk_widget_set_sensitive(c->turn_spin, choice.each_in_turn);
    const unsigned turn = program->state.settings.turn_seconds;
    if (static_cast<unsigned>(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(c->turn_spin))) != turn)
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(c->turn_spin), turn);
}
