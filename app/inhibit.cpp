#include "inhibit.h"

#include <string>

namespace {

// Used both as the bus name and as the interface name in the calls.
const char SESSION_MANAGER[] = "org.gnome.SessionManager";
const char SESSION_MANAGER_PATH[] = "/org/gnome/SessionManager";
const char PORTAL[] = "org.freedesktop.portal.Desktop";
const char PORTAL_PATH[] = "/org/freedesktop/portal/desktop";
const char PORTAL_INHIBIT[] = "org.freedesktop.portal.Inhibit";
const char PORTAL_REQUEST[] = "org.freedesktop.portal.Request";

// The session manager's and the portal's flag for suspend.
const guint32 INHIBIT_SUSPEND = 4;

// An answer is applied whenever it comes: a slow desktop is waited for by
// no one, so the call itself never gives up.
const int NO_TIMEOUT = G_MAXINT;

}  // namespace

struct Inhibit {
    GDBusConnection *bus = nullptr;
    std::string app_id;
    bool wanted = false;
    uint32_t toplevel = 0;
    std::string reason;
    std::string asked_reason;   // that of the hold held or asked for
    bool asking = false;        // a request is on its way
    guint32 cookie = 0;         // the session manager's, while held there
    std::string portal_handle;  // the portal's request, while held there
    int calls = 0;              // answers still to come; the struct outlives them
    bool stopped = false;
};

namespace {

// Frees the struct once it is stopped and the last answer is in. Callers must not touch inhibit
// afterwards, which is why this comes last in each of them.
void release_if_done(Inhibit *inhibit)
{
    if (inhibit->stopped && inhibit->calls == 0) {
        g_object_unref(inhibit->bus);
        delete inhibit;
    }
}

// Whether the release succeeded makes no difference, as give_back has already forgotten what was
// held; only the count matters.
void on_released(GObject *source, GAsyncResult *result, gpointer data)
{
    Inhibit *inhibit = static_cast<Inhibit *>(data);
    GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply != nullptr)
        g_variant_unref(reply);
    --inhibit->calls;
    release_if_done(inhibit);
}

void call(Inhibit *inhibit, const char *name, const char *path, const char *interface, const char *method,
          GVariant *args, const GVariantType *reply_type, GAsyncReadyCallback done)
{
    // Each call adds one here, and its callback must take exactly one off, or the struct is freed
    // too early or not at all.
    ++inhibit->calls;
    // Without auto-start, a service that is not running comes back as an error, which is what
    // leads on to the portal. A reply of another type than reply_type is an error too, so
    // callbacks can unpack a reply without checking it.
    g_dbus_connection_call(inhibit->bus, name, path, interface, method, args, reply_type,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, NO_TIMEOUT, nullptr, done, inhibit);
}

void give_back_cookie(Inhibit *inhibit, guint32 cookie)
{
    if (cookie != 0)
        call(inhibit, SESSION_MANAGER, SESSION_MANAGER_PATH, SESSION_MANAGER, "Uninhibit", g_variant_new("(u)", cookie),
             nullptr, on_released);
}

void give_back_handle(Inhibit *inhibit, const std::string &handle)
{
    if (!handle.empty())
        call(inhibit, PORTAL, handle.c_str(), PORTAL_REQUEST, "Close", nullptr, nullptr, on_released);
}

void give_back(Inhibit *inhibit)
{
    give_back_cookie(inhibit, inhibit->cookie);
    give_back_handle(inhibit, inhibit->portal_handle);
    inhibit->cookie = 0;
    inhibit->portal_handle.clear();
}

void ask(Inhibit *inhibit);

// The answer has come: given back if no longer wanted, asked for anew if
// the reason changed meanwhile.
void follow_answer(Inhibit *inhibit)
{
    if (!inhibit->wanted || inhibit->stopped)
        give_back(inhibit);
    else if (inhibit->reason != inhibit->asked_reason)
        ask(inhibit);
}

void on_portal_answer(GObject *source, GAsyncResult *result, gpointer data)
{
    Inhibit *inhibit = static_cast<Inhibit *>(data);
    GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    --inhibit->calls;
    inhibit->asking = false;
    if (reply != nullptr) {
        const char *handle = nullptr;
        g_variant_get(reply, "(&o)", &handle);
        // A hold for a new reason replaces the old one once it is there:
        // suspend is held off all along.
        give_back_handle(inhibit, inhibit->portal_handle);
        give_back_cookie(inhibit, inhibit->cookie);
        inhibit->cookie = 0;
        inhibit->portal_handle = handle;
        g_variant_unref(reply);
    }
    follow_answer(inhibit);
    release_if_done(inhibit);
}

void ask_portal(Inhibit *inhibit)
{
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(inhibit->reason.c_str()));
    inhibit->asked_reason = inhibit->reason;
    inhibit->asking = true;
    call(inhibit, PORTAL, PORTAL_PATH, PORTAL_INHIBIT, "Inhibit",
         g_variant_new("(su@a{sv})", "", INHIBIT_SUSPEND, g_variant_builder_end(&options)), G_VARIANT_TYPE("(o)"),
         on_portal_answer);
}

void on_session_manager_answer(GObject *source, GAsyncResult *result, gpointer data)
{
    Inhibit *inhibit = static_cast<Inhibit *>(data);
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    --inhibit->calls;
    inhibit->asking = false;
    if (reply != nullptr) {
        guint32 cookie = 0;
        g_variant_get(reply, "(u)", &cookie);
        give_back_cookie(inhibit, inhibit->cookie);
        give_back_handle(inhibit, inhibit->portal_handle);
        inhibit->portal_handle.clear();
        inhibit->cookie = cookie;
        g_variant_unref(reply);
    }
    // No session manager on this bus: the portal serves other desktops and sandboxes.
    const bool absent = error != nullptr && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
    if (error != nullptr)
        g_error_free(error);
    if (absent && inhibit->wanted && !inhibit->stopped)
        ask_portal(inhibit);
    else
        follow_answer(inhibit);
    release_if_done(inhibit);
}

void ask(Inhibit *inhibit)
{
    inhibit->asked_reason = inhibit->reason;
    inhibit->asking = true;
    call(inhibit, SESSION_MANAGER, SESSION_MANAGER_PATH, SESSION_MANAGER, "Inhibit",
         g_variant_new("(susu)", inhibit->app_id.c_str(), inhibit->toplevel, inhibit->reason.c_str(),
                       INHIBIT_SUSPEND),
         G_VARIANT_TYPE("(u)"), on_session_manager_answer);
}

}  // namespace

Inhibit *start_inhibit(GDBusConnection *bus, const char *app_id)
{
    Inhibit *inhibit = new Inhibit;
    // This reference keeps the connection alive until release_if_done drops it.
    inhibit->bus = G_DBUS_CONNECTION(g_object_ref(bus));
    inhibit->app_id = app_id;
    return inhibit;
}

void inhibit_want(Inhibit *inhibit, bool wanted, uint32_t toplevel, const char *reason)
{
    if (inhibit == nullptr || inhibit->stopped)
        return;
    inhibit->wanted = wanted;
    inhibit->toplevel = toplevel;
    inhibit->reason = reason != nullptr ? reason : "";
    const bool held = inhibit->cookie != 0 || !inhibit->portal_handle.empty();
    // A new reason (another noise) is a new hold, which replaces the old.
    if (wanted && !inhibit->asking && (!held || inhibit->reason != inhibit->asked_reason))
        ask(inhibit);
    else if (!wanted && held)
        give_back(inhibit);
}

// False while a request is still unanswered.
bool inhibit_held(const Inhibit *inhibit)
{
    return inhibit != nullptr && (inhibit->cookie != 0 || !inhibit->portal_handle.empty());
}

// The pointer is dead to the caller after this. With nothing held and no answers due the struct is
// freed right here; with a cookie held, give_back raises the count to 1 and on_released frees it.
void stop_inhibit(Inhibit *inhibit)
{
    if (inhibit == nullptr || inhibit->stopped)
        return;
    inhibit->stopped = true;
    inhibit->wanted = false;
    give_back(inhibit);
    release_if_done(inhibit);
}
