#!/usr/bin/python3
"""A desktop portal of our own for the bus tests, on the session bus it is started on.

Serves org.freedesktop.portal.Desktop with the host Registry, GlobalShortcuts, Notification,
FileChooser and Settings. Requests answer with Response on the sender-derived request path.
A control object (/control, org.marvek.FakePortal) records calls, emits signals on demand from
the portal or from a second connection (another sender), closes sessions and exits.

Behaviour from one JSON argument: {"no_version": bool, "create_code": n, "bind_code": n,
"bind_hold": bool, "bound": [[id, trigger_description], ...], "uris": [...], "file_code": n,
"file_error": error name (the pickers answer with that error), "color_scheme": n,
"foreign_response": bool}.
"""
import json
import os
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
GS = "org.freedesktop.portal.GlobalShortcuts"
CONTROL = "org.marvek.FakePortal"

config = json.loads(sys.argv[1]) if len(sys.argv) > 1 else {}
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
other = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
loop = GLib.MainLoop()
calls = []
sessions = []


def plain(value):
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Boolean, bool)):
        return bool(value)
    if isinstance(value, (int, dbus.Byte)):
        return int(value)
    return str(value)


def record(method, *args):
    calls.append(json.dumps([method] + [plain(a) for a in args]))


def emit(conn, path, iface, member, signature, *args):
    msg = dbus.lowlevel.SignalMessage(path, iface, member)
    msg.append(*args, signature=signature)
    conn.send_message(msg)


def part(sender):
    return sender.lstrip(":").replace(".", "_")


def respond(sender, token, code, results):
    path = "%s/request/%s/%s" % (PATH, part(sender), token)

    def later():
        if config.get("foreign_response"):
            emit(other, path, "org.freedesktop.portal.Request", "Response", "ua{sv}",
                 dbus.UInt32(0), dbus.Dictionary({"forged": "yes"}, signature="sv"))
        emit(bus, path, "org.freedesktop.portal.Request", "Response", "ua{sv}",
             dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
        return False

    GLib.timeout_add(20, later)
    return dbus.ObjectPath(path)


class Portal(dbus.service.Object):
    @dbus.service.method("org.freedesktop.host.portal.Registry", in_signature="sa{sv}",
                         out_signature="")
    def Register(self, app_id, options):
        record("Register", app_id)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, iface, prop):
        record("Get", iface, prop)
        if iface == GS and prop == "version" and not config.get("no_version"):
            return dbus.UInt32(1, variant_level=1)
        raise dbus.exceptions.DBusException("no such property",
                                            name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(GS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        record("CreateSession", options)
        session = "%s/session/%s/%s" % (PATH, part(sender), options["session_handle_token"])
        sessions.append(session)
        return respond(sender, options["handle_token"], config.get("create_code", 0),
                       {"session_handle": dbus.ObjectPath(session)})

    @dbus.service.method(GS, in_signature="oa(sa{sv})sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        record("BindShortcuts", session, shortcuts, parent)
        path = "%s/request/%s/%s" % (PATH, part(sender), options["handle_token"])
        if config.get("bind_hold"):
            return dbus.ObjectPath(path)
        bound = [dbus.Struct((i, dbus.Dictionary({"description": "d", "trigger_description": t},
                                                 signature="sv")), signature="sa{sv}")
                 for i, t in config.get("bound", [])]
        return respond(sender, options["handle_token"], config.get("bind_code", 0),
                       {"shortcuts": dbus.Array(bound, signature="(sa{sv})")})

    @dbus.service.method("org.freedesktop.portal.Notification", in_signature="sa{sv}",
                         out_signature="")
    def AddNotification(self, key, notification):
        record("AddNotification", key, notification)

    def _pick(self, method, sender, options):
        record(method, options)
        if config.get("file_error"):
            raise dbus.exceptions.DBusException("no chooser", name=config["file_error"])
        results = {"uris": dbus.Array(config.get("uris", []), signature="s")}
        return respond(sender, options["handle_token"], config.get("file_code", 0), results)

    @dbus.service.method("org.freedesktop.portal.FileChooser", in_signature="ssa{sv}",
                         out_signature="o", sender_keyword="sender")
    def OpenFile(self, parent, title, options, sender=None):
        return self._pick("OpenFile", sender, options)

    @dbus.service.method("org.freedesktop.portal.FileChooser", in_signature="ssa{sv}",
                         out_signature="o", sender_keyword="sender")
    def SaveFile(self, parent, title, options, sender=None):
        return self._pick("SaveFile", sender, options)

    @dbus.service.method("org.freedesktop.portal.Settings", in_signature="ss", out_signature="v")
    def ReadOne(self, namespace, key):
        record("ReadOne", namespace, key)
        if namespace == "org.freedesktop.appearance" and key == "color-scheme":
            return dbus.UInt32(config.get("color_scheme", 0), variant_level=1)
        raise dbus.exceptions.DBusException("no such setting",
                                            name="org.freedesktop.portal.Error.NotFound")


class Control(dbus.service.Object):
    @dbus.service.method(CONTROL, in_signature="", out_signature="as")
    def Calls(self):
        return calls

    @dbus.service.method(CONTROL, in_signature="", out_signature="as")
    def Sessions(self):
        return sessions

    # member: Activated or Deactivated; foreign: from the second connection.
    @dbus.service.method(CONTROL, in_signature="sosb", out_signature="")
    def Emit(self, member, session, shortcut, foreign):
        emit(other if foreign else bus, PATH, GS, member, "osta{sv}", session, shortcut,
             dbus.UInt64(1), dbus.Dictionary({}, signature="sv"))

    @dbus.service.method(CONTROL, in_signature="osu", out_signature="")
    def Tap(self, session, shortcut, times):
        # Presses and releases sent back to back, as a quick tap gives them.
        for _ in range(times):
            for member in ("Activated", "Deactivated"):
                emit(bus, PATH, GS, member, "osta{sv}", session, shortcut, dbus.UInt64(1),
                     dbus.Dictionary({}, signature="sv"))

    @dbus.service.method(CONTROL, in_signature="osss", out_signature="")
    def Changed(self, session, shortcut, trigger, unused):
        entry = dbus.Struct((shortcut, dbus.Dictionary({"trigger_description": trigger},
                                                       signature="sv")), signature="sa{sv}")
        emit(bus, PATH, GS, "ShortcutsChanged", "oa(sa{sv})", session,
             dbus.Array([entry], signature="(sa{sv})"))

    @dbus.service.method(CONTROL, in_signature="u", out_signature="")
    def SetColorScheme(self, value):
        emit(bus, PATH, "org.freedesktop.portal.Settings", "SettingChanged", "ssv",
             "org.freedesktop.appearance", "color-scheme", dbus.UInt32(value, variant_level=1))

    @dbus.service.method(CONTROL, in_signature="o", out_signature="")
    def CloseSession(self, session):
        emit(bus, session, "org.freedesktop.portal.Session", "Closed", "a{sv}",
             dbus.Dictionary({}, signature="sv"))

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def Exit(self):
        GLib.idle_add(loop.quit)


portal = Portal(bus, PATH)
control = Control(bus, "/control")
bus.request_name(NAME)
loop.run()
