#include "key_file_writer.h"

#include "threads.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <pthread.h>

// One write for the worker: a tree of them, one value, or (no value) a
// key put back to its default.
struct WriterJob {
    GTree *tree = nullptr;
    gchar *key = nullptr;
    GVariant *value = nullptr;
};

struct KeyFileWriter {
    GSettingsBackend parent_instance;
    pthread_mutex_t lock;
    pthread_cond_t written;
    // Under lock: what reads give (full key name to its value), how many
    // queued writes of each key are not yet done, the jobs in the order
    // they were set, and how many of them are not yet done.
    GHashTable *values;
    GHashTable *pending;
    GQueue jobs;
    guint unwritten;
    // The worker's: the key file and a GSettings on it that hears the
    // file change. Made in the worker's context, so that the file's
    // monitor answers there.
    GMainContext *context;
    GMainLoop *loop;
    pthread_t thread;
    bool thread_started;
    GSettingsBackend *inner;
    GSettings *watcher;
    gchar *prefix;  // the schema's path, before each key's name
};

struct KeyFileWriterClass {
    GSettingsBackendClass parent_class;
};

G_DEFINE_TYPE(KeyFileWriter, key_file_writer, G_TYPE_SETTINGS_BACKEND)

#define KEY_FILE_WRITER(o) (G_TYPE_CHECK_INSTANCE_CAST((o), key_file_writer_get_type(), KeyFileWriter))

static void unref_value(gpointer value)
{
    if (value != nullptr)
        g_variant_unref(static_cast<GVariant *>(value));
}

static gint compare_keys(gconstpointer a, gconstpointer b, gpointer)
{
    return g_strcmp0(static_cast<const gchar *>(a), static_cast<const gchar *>(b));
}

// --- on the worker ---

static void count_done(KeyFileWriter *w, const gchar *key)
{
    const guint left = GPOINTER_TO_UINT(g_hash_table_lookup(w->pending, key)) - 1;
    if (left == 0)
        g_hash_table_remove(w->pending, key);
    else
        g_hash_table_insert(w->pending, g_strdup(key), GUINT_TO_POINTER(left));
}

static gboolean count_tree_key_done(gpointer key, gpointer, gpointer data)
{
    count_done(static_cast<KeyFileWriter *>(data), static_cast<const gchar *>(key));
    return FALSE;
}

static void free_job(WriterJob *job)
{
    if (job->tree != nullptr)
        g_tree_unref(job->tree);
    unref_value(job->value);
    g_free(job->key);
    delete job;
}

static gboolean run_jobs(gpointer data)
{
    KeyFileWriter *w = static_cast<KeyFileWriter *>(data);
    GSettingsBackendClass *inner = G_SETTINGS_BACKEND_GET_CLASS(w->inner);
    for (;;) {
        pthread_mutex_lock(&w->lock);
        WriterJob *job = static_cast<WriterJob *>(g_queue_pop_head(&w->jobs));
        pthread_mutex_unlock(&w->lock);
        if (job == nullptr)
            break;
        // The key file's failure to write is its own warning, as before.
        if (job->tree != nullptr)
            inner->write_tree(w->inner, job->tree, nullptr);
        else if (job->value != nullptr)
            inner->write(w->inner, job->key, job->value, nullptr);
        else
            inner->reset(w->inner, job->key, nullptr);
        pthread_mutex_lock(&w->lock);
        if (job->tree != nullptr)
            g_tree_foreach(job->tree, count_tree_key_done, w);
        else
            count_done(w, job->key);
        --w->unwritten;
        pthread_cond_broadcast(&w->written);
        pthread_mutex_unlock(&w->lock);
        free_job(job);
    }
    return G_SOURCE_REMOVE;
}

// The key file heard a change: its own write (already read back) or one
// from outside, which is passed on. A key with writes still queued takes
// the last of them, whatever the file says now.
static void file_changed(GSettings *watcher, const gchar *name, gpointer data)
{
    KeyFileWriter *w = static_cast<KeyFileWriter *>(data);
    gchar *key = g_strconcat(w->prefix, name, nullptr);
    GVariant *now = g_settings_get_user_value(watcher, name);
    bool changed = false;
    pthread_mutex_lock(&w->lock);
    if (!g_hash_table_contains(w->pending, key)) {
        GVariant *was = static_cast<GVariant *>(g_hash_table_lookup(w->values, key));
        changed = was == nullptr ? now != nullptr : now == nullptr || !g_variant_equal(was, now);
        if (changed && now != nullptr)
            g_hash_table_insert(w->values, g_strdup(key), g_variant_ref(now));
        else if (changed)
            g_hash_table_remove(w->values, key);
    }
    pthread_mutex_unlock(&w->lock);
    if (changed)
        g_settings_backend_changed(&w->parent_instance, key, nullptr);
    unref_value(now);
    g_free(key);
}

static gboolean quit_worker(gpointer data)
{
    g_main_loop_quit(static_cast<KeyFileWriter *>(data)->loop);
    return G_SOURCE_REMOVE;
}

static void *run_worker(void *data)
{
    KeyFileWriter *w = static_cast<KeyFileWriter *>(data);
    g_main_context_push_thread_default(w->context);
    g_main_loop_run(w->loop);
    g_clear_object(&w->watcher);
    g_clear_object(&w->inner);
    g_main_context_pop_thread_default(w->context);
    return nullptr;
}

static void call_on_worker(KeyFileWriter *w, GSourceFunc function)
{
    GSource *source = g_idle_source_new();
    g_source_set_callback(source, function, w, nullptr);
    g_source_attach(source, w->context);
    g_source_unref(source);
}

// --- on the caller's thread ---

// Under lock: one more queued write of key.
static void count_pending(KeyFileWriter *w, const gchar *key)
{
    const guint queued = GPOINTER_TO_UINT(g_hash_table_lookup(w->pending, key)) + 1;
    g_hash_table_insert(w->pending, g_strdup(key), GUINT_TO_POINTER(queued));
}

static void remember(KeyFileWriter *w, const gchar *key, GVariant *value)
{
    if (value != nullptr)
        g_hash_table_insert(w->values, g_strdup(key), g_variant_ref(value));
    else
        g_hash_table_remove(w->values, key);
    count_pending(w, key);
}

// Under lock; the worker is woken when its queue was empty.
static void queue_job(KeyFileWriter *w, WriterJob *job)
{
    const bool idle = g_queue_is_empty(&w->jobs);
    g_queue_push_tail(&w->jobs, job);
    ++w->unwritten;
    if (idle)
        call_on_worker(w, run_jobs);
}

static GVariant *writer_read(GSettingsBackend *backend, const gchar *key, const GVariantType *type,
                             gboolean default_value)
{
    // As the key file: no defaults of its own.
    if (default_value)
        return nullptr;
    KeyFileWriter *w = KEY_FILE_WRITER(backend);
    pthread_mutex_lock(&w->lock);
    GVariant *value = static_cast<GVariant *>(g_hash_table_lookup(w->values, key));
    value = value != nullptr && g_variant_is_of_type(value, type) ? g_variant_ref(value) : nullptr;
    pthread_mutex_unlock(&w->lock);
    return value;
}

static gboolean writer_write(GSettingsBackend *backend, const gchar *key, GVariant *value, gpointer origin_tag)
{
    KeyFileWriter *w = KEY_FILE_WRITER(backend);
    WriterJob *job = new WriterJob;
    job->key = g_strdup(key);
    // A floating value is taken, as GLib's own backends take it.
    job->value = g_variant_ref_sink(value);
    pthread_mutex_lock(&w->lock);
    remember(w, key, job->value);
    queue_job(w, job);
    pthread_mutex_unlock(&w->lock);
    g_settings_backend_changed(backend, key, origin_tag);
    return TRUE;
}

struct TreeCopy {
    KeyFileWriter *writer;
    GTree *copy;
};

static gboolean take_tree_entry(gpointer key, gpointer value, gpointer data)
{
    TreeCopy *c = static_cast<TreeCopy *>(data);
    GVariant *v = value != nullptr ? g_variant_ref(static_cast<GVariant *>(value)) : nullptr;
    g_tree_insert(c->copy, g_strdup(static_cast<const gchar *>(key)), v);
    remember(c->writer, static_cast<const gchar *>(key), v);
    return FALSE;
}

static gboolean writer_write_tree(GSettingsBackend *backend, GTree *tree, gpointer origin_tag)
{
    KeyFileWriter *w = KEY_FILE_WRITER(backend);
    WriterJob *job = new WriterJob;
    job->tree = g_tree_new_full(compare_keys, nullptr, g_free, unref_value);
    TreeCopy copy = {w, job->tree};
    pthread_mutex_lock(&w->lock);
    g_tree_foreach(tree, take_tree_entry, &copy);
    queue_job(w, job);
    pthread_mutex_unlock(&w->lock);
    g_settings_backend_changed_tree(backend, tree, origin_tag);
    return TRUE;
}

static void writer_reset(GSettingsBackend *backend, const gchar *key, gpointer origin_tag)
{
    KeyFileWriter *w = KEY_FILE_WRITER(backend);
    WriterJob *job = new WriterJob;
    job->key = g_strdup(key);
    pthread_mutex_lock(&w->lock);
    remember(w, key, nullptr);
    queue_job(w, job);
    pthread_mutex_unlock(&w->lock);
    g_settings_backend_changed(backend, key, origin_tag);
}

// Whether the file can be written is learnt only in writing it, on the
// worker: every key is taken.
static gboolean writer_get_writable(GSettingsBackend *, const gchar *)
{
    return TRUE;
}

static GPermission *writer_get_permission(GSettingsBackend *, const gchar *)
{
    return g_simple_permission_new(TRUE);
}

static bool wait_written(KeyFileWriter *w, gint64 timeout_ms)
{
    const int64_t deadline = deadline_in(static_cast<long>(timeout_ms));
    pthread_mutex_lock(&w->lock);
    bool waited_out = false;
    while (w->unwritten > 0 && !waited_out) {
        if (timeout_ms < 0)
            pthread_cond_wait(&w->written, &w->lock);
        else
            waited_out = !wait_until(&w->written, &w->lock, deadline);
    }
    const bool written = w->unwritten == 0;
    pthread_mutex_unlock(&w->lock);
    return written;
}

static void writer_finalize(GObject *object)
{
    KeyFileWriter *w = KEY_FILE_WRITER(object);
    if (w->thread_started) {
        // Everything set is written before the worker ends.
        wait_written(w, -1);
        call_on_worker(w, quit_worker);
        pthread_join(w->thread, nullptr);
    }
    g_clear_object(&w->watcher);
    g_clear_object(&w->inner);
    g_clear_pointer(&w->loop, g_main_loop_unref);
    g_clear_pointer(&w->context, g_main_context_unref);
    g_hash_table_unref(w->values);
    g_hash_table_unref(w->pending);
    g_free(w->prefix);
    pthread_mutex_destroy(&w->lock);
    pthread_cond_destroy(&w->written);
    G_OBJECT_CLASS(key_file_writer_parent_class)->finalize(object);
}

static void key_file_writer_init(KeyFileWriter *w)
{
    pthread_mutex_init(&w->lock, nullptr);
    pthread_cond_init(&w->written, nullptr);
    w->values = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, unref_value);
    w->pending = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
    g_queue_init(&w->jobs);
}

static void key_file_writer_class_init(KeyFileWriterClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = writer_finalize;
    GSettingsBackendClass *backend = G_SETTINGS_BACKEND_CLASS(klass);
    backend->read = writer_read;
    backend->write = writer_write;
    backend->write_tree = writer_write_tree;
    backend->reset = writer_reset;
    backend->get_writable = writer_get_writable;
    backend->get_permission = writer_get_permission;
}

GSettingsBackend *key_file_writer_new(const char *path, GSettingsSchema *schema)
{
    KeyFileWriter *w = KEY_FILE_WRITER(g_object_new(key_file_writer_get_type(), nullptr));
    w->prefix = g_strdup(g_settings_schema_get_path(schema));
    w->context = g_main_context_new();
    w->loop = g_main_loop_new(w->context, FALSE);
    // Made here, in the worker's context, before the worker runs it: the
    // file is read once, as the window starts.
    g_main_context_push_thread_default(w->context);
    w->inner = g_keyfile_settings_backend_new(path, "/", nullptr);
    w->watcher = g_settings_new_full(schema, w->inner, nullptr);
    g_signal_connect(w->watcher, "changed", G_CALLBACK(file_changed), w);
    gchar **keys = g_settings_schema_list_keys(schema);
    for (gchar **key = keys; *key != nullptr; ++key) {
        GVariant *value = g_settings_get_user_value(w->watcher, *key);
        if (value != nullptr)
            g_hash_table_insert(w->values, g_strconcat(w->prefix, *key, nullptr), value);
    }
    g_strfreev(keys);
    g_main_context_pop_thread_default(w->context);
    w->thread_started = start_thread(&w->thread, run_worker, w);
    if (!w->thread_started) {
        g_object_unref(w);
        return nullptr;
    }
    return &w->parent_instance;
}

bool key_file_writer_wait(GSettings *settings, gint64 timeout_ms)
{
    if (settings == nullptr)
        return true;
    GSettingsBackend *backend = nullptr;
    g_object_get(settings, "backend", &backend, nullptr);
    bool written = true;
    if (backend != nullptr && G_TYPE_CHECK_INSTANCE_TYPE(backend, key_file_writer_get_type()))
        written = wait_written(KEY_FILE_WRITER(backend), timeout_ms);
    if (backend != nullptr)
        g_object_unref(backend);
    return written;
}
