#!/usr/bin/env python3
"""A stand-in for the GNOME session manager, for tests of the program's
suspend inhibit.

Owns org.gnome.SessionManager on the session bus that DBUS_SESSION_BUS_ADDRESS
names and answers what GTK 3 asks of it: RegisterClient when a
GtkApplication starts, then Inhibit, Uninhibit and IsInhibited. Every call
is appended to the file named by the first argument as one JSON line, e.g.
{"method": "Inhibit", "app_id": "...", "toplevel_xid": 4194305,
 "reason": "...", "flags": 4, "cookie": 1}.
Prints "ready" once the name is owned; exits with 1 (and says why on
standard error) when the name cannot be had; ends on SIGTERM or SIGINT.

With --inhibit-delay SECONDS it answers each Inhibit that much later, as a
busy desktop does, while it goes on answering every other call at once.
Such an Inhibit is noted twice: {"method": "InhibitAsked", "at": T} as it
comes, and the usual entry, with "asked_at" and "answered_at", as it is
answered; the cookie is known (Uninhibit takes it) from the answer on.
Every entry then also carries "at", the CLOCK_MONOTONIC seconds
(Python's time.monotonic()) of its noting.

Usage: session_manager.py [--inhibit-delay SECONDS] RECORD_FILE
"""
import argparse
import json
import signal
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.gnome.SessionManager"
PATH = "/org/gnome/SessionManager"

MANAGER_XML = """
<node>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient">
      <arg name="app_id" type="s" direction="in"/>
      <arg name="client_startup_id" type="s" direction="in"/>
      <arg name="client_id" type="o" direction="out"/>
    </method>
    <method name="Inhibit">
      <arg name="app_id" type="s" direction="in"/>
      <arg name="toplevel_xid" type="u" direction="in"/>
      <arg name="reason" type="s" direction="in"/>
      <arg name="flags" type="u" direction="in"/>
      <arg name="inhibit_cookie" type="u" direction="out"/>
    </method>
    <method name="Uninhibit">
      <arg name="inhibit_cookie" type="u" direction="in"/>
    </method>
    <method name="IsInhibited">
      <arg name="flags" type="u" direction="in"/>
      <arg name="is_inhibited" type="b" direction="out"/>
    </method>
  </interface>
</node>
"""

# GTK makes a proxy for the client object that RegisterClient returns and
# answers the session's end through it; a real object there keeps that
# proxy from meeting an unknown path.
CLIENT_XML = """
<node>
  <interface name="org.gnome.SessionManager.ClientPrivate">
    <method name="EndSessionResponse">
      <arg name="is_ok" type="b" direction="in"/>
      <arg name="reason" type="s" direction="in"/>
    </method>
    <signal name="Stop"/>
    <signal name="QueryEndSession"><arg name="flags" type="u"/></signal>
    <signal name="EndSession"><arg name="flags" type="u"/></signal>
    <signal name="CancelEndSession"/>
  </interface>
</node>
"""


class State:
    def __init__(self, record_path, inhibit_delay=0.0):
        self.record = open(record_path, "a", buffering=1)
        self.inhibit_delay = inhibit_delay
        self.next_cookie = 1
        self.next_client = 1
        self.inhibitors = {}  # cookie -> flags
        self.client_info = Gio.DBusNodeInfo.new_for_xml(CLIENT_XML).interfaces[0]
        self.clients = []  # registration ids


def note(state, entry):
    if state.inhibit_delay > 0:
        entry = dict(entry, at=time.monotonic())
    state.record.write(json.dumps(entry) + "\n")


def answer_inhibit(state, invocation, app_id, xid, reason, flags, asked_at):
    cookie = state.next_cookie
    state.next_cookie += 1
    state.inhibitors[cookie] = flags
    entry = {"method": "Inhibit", "app_id": app_id, "toplevel_xid": xid, "reason": reason, "flags": flags,
             "cookie": cookie}
    if asked_at is not None:
        entry.update(asked_at=asked_at, answered_at=time.monotonic())
    note(state, entry)
    invocation.return_value(GLib.Variant("(u)", (cookie,)))


def on_client_call(state, path, connection, sender, object_path, interface, method, params, invocation):
    if method == "EndSessionResponse":
        is_ok, reason = params.unpack()
        note(state, {"method": method, "client": object_path, "is_ok": is_ok, "reason": reason})
        invocation.return_value(None)


def on_manager_call(state, connection, sender, object_path, interface, method, params, invocation):
    if method == "RegisterClient":
        app_id, startup_id = params.unpack()
        client = "%s/Client%d" % (PATH, state.next_client)
        state.next_client += 1
        state.clients.append(connection.register_object(
            client, state.client_info,
            lambda *args: on_client_call(state, client, *args), None, None))
        note(state, {"method": method, "app_id": app_id, "startup_id": startup_id, "client": client})
        invocation.return_value(GLib.Variant("(o)", (client,)))
    elif method == "Inhibit":
        app_id, xid, reason, flags = params.unpack()
        if state.inhibit_delay <= 0:
            answer_inhibit(state, invocation, app_id, xid, reason, flags, None)
            return
        asked_at = time.monotonic()
        note(state, {"method": "InhibitAsked", "app_id": app_id, "flags": flags})

        # From the loop, later: the loop answers everything else meanwhile.
        def answer_late():
            answer_inhibit(state, invocation, app_id, xid, reason, flags, asked_at)
            return GLib.SOURCE_REMOVE
        GLib.timeout_add(round(state.inhibit_delay * 1000), answer_late)
    elif method == "Uninhibit":
        (cookie,) = params.unpack()
        known = state.inhibitors.pop(cookie, None) is not None
        note(state, {"method": method, "cookie": cookie, "known": known})
        if known:
            invocation.return_value(None)
        else:
            # As the real one does: a cookie it never gave is an error.
            invocation.return_dbus_error("org.gnome.SessionManager.GeneralError",
                                         "Unable to uninhibit: Invalid cookie")
    elif method == "IsInhibited":
        (flags,) = params.unpack()
        inhibited = any(held & flags for held in state.inhibitors.values())
        note(state, {"method": method, "flags": flags, "inhibited": inhibited})
        invocation.return_value(GLib.Variant("(b)", (inhibited,)))


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--inhibit-delay", type=float, default=0.0, metavar="SECONDS")
    parser.add_argument("record")
    options = parser.parse_args()
    state = State(options.record, options.inhibit_delay)
    loop = GLib.MainLoop()
    outcome = {"status": 0}
    try:
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    except GLib.Error as error:
        sys.stderr.write("session_manager.py: no session bus: %s\n" % error.message)
        return 1
    manager_info = Gio.DBusNodeInfo.new_for_xml(MANAGER_XML).interfaces[0]
    bus.register_object(PATH, manager_info, lambda *args: on_manager_call(state, *args), None, None)

    def acquired(connection, name):
        print("ready", flush=True)

    def lost(connection, name):
        sys.stderr.write("session_manager.py: %s is not to be had on this bus\n" % name)
        outcome["status"] = 1
        loop.quit()

    # The objects answer before the name appears: GTK asks at once.
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, acquired, lost)
    for number in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, number, loop.quit)
    loop.run()
    state.record.close()
    return outcome["status"]


if __name__ == "__main__":
    sys.exit(main())
