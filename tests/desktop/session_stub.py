# SPDX-License-Identifier: GPL-3.0-or-later
"""The desktop services the desktop test puts on its session bus, each logged to a file:

    session_stub.py LOG [--tray | --tray-later | --tray-get-only]

- with --tray, a system tray host: org.kde.StatusNotifierWatcher, as a panel offers it, which
  says a host is there and takes the icons apps register ("item <service>" when one registers,
  "item-gone <service>" when its owner leaves the bus); with --tray-later the same host comes only
  with TrayBack, as a panel that starts after the application; with --tray-get-only the host is
  there from the start but, as some panels' are, its properties answer Get and are left out of
  its introspection data;
- always, a notification server: org.freedesktop.Notifications ("notify <id> <summary>\t<body>"),
  which offers actions and behaves as the desktop's own do: a notification posted with the id of
  one it shows replaces it and keeps its id; a click invokes the notification's default action
  (when it has one) and then closes it, unless it asked to stay ("resident"); CloseNotification
  closes one; each close is signalled (NotificationClosed) and logged ("closed <id> <reason>"),
  and a closed notification is never invoked;
- the test's hands, test.DesktopControl at /control, for what a person does with them: Click
  (a left click on the tray's newest icon), MenuItem LABEL (a right click on it and a click on the
  item of its menu so labelled), Invoke (a click on the newest notification still shown), TrayGone
  and TrayBack (the panel's tray host leaving the bus and coming back). Each logs what it did
  ("clicked", "menu <label>", "invoked <id>", "tray-gone", "tray-back") or why it couldn't
  ("failed <what>: <why>").

"ready" is the log's first line, once every name is owned."""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
NOTIFICATIONS = "org.freedesktop.Notifications"
PROPERTIES = "org.freedesktop.DBus.Properties"

log_path = sys.argv[1]
get_only = "--tray-get-only" in sys.argv[2:]
tray = "--tray" in sys.argv[2:] or get_only
later = "--tray-later" in sys.argv[2:]


def log(line):
    with open(log_path, "a", encoding="utf-8") as f:
        f.write(line + "\n")


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names its bus name, or only its object path on the sender's connection.
        name = service if not service.startswith("/") else sender
        if name in self.items:
            return
        self.items.append(name)
        log("item " + name)
        self.bus.watch_name_owner(name, lambda owner, name=name: self.owner_changed(name, owner))
        self.StatusNotifierItemRegistered(name)

    def owner_changed(self, name, owner):
        if not owner and name in self.items:
            self.items.remove(name)
            log("item-gone " + name)
            self.StatusNotifierItemUnregistered(name)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    TYPES = {"RegisteredStatusNotifierItems": "as", "IsStatusNotifierHostRegistered": "b", "ProtocolVersion": "i"}

    def properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    # Qt reads the watcher's properties through its introspection data, which dbus-python leaves
    # them out of: they are declared there, but for the host that only answers Get.
    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s",
                         path_keyword="object_path", connection_keyword="connection")
    def Introspect(self, object_path, connection):
        xml = super().Introspect(object_path, connection)
        if get_only:
            return xml
        opening = '<interface name="%s">' % WATCHER
        declared = "".join('<property name="%s" type="%s" access="read"/>' % (name, kind)
                           for name, kind in self.TYPES.items())
        return xml.replace(opening, opening + declared)

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties() if interface == WATCHER else {}


# Why a notification closed, as NotificationClosed gives it.
DISMISSED, CLOSED_BY_CALL = 2, 3


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.next_id = 1
        # The notifications shown, in the order they were last posted: id -> (actions, resident).
        self.shown = {}

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        if replaces in self.shown:
            note = int(replaces)
            del self.shown[note]
        else:
            note = self.next_id
            self.next_id += 1
        keys = [str(key) for key in actions[0::2]]
        self.shown[note] = (keys, bool(hints.get("resident", False)))
        log("notify %d %s\t%s" % (note, summary, body))
        return note

    def newest(self):
        return next(reversed(self.shown), None)

    def close(self, note, reason):
        del self.shown[note]
        self.NotificationClosed(dbus.UInt32(note), dbus.UInt32(reason))
        log("closed %d %d" % (note, reason))

    # A click on the notification: its default action, then it goes unless it asked to stay.
    def click(self, note):
        keys, resident = self.shown[note]
        if "default" in keys:
            self.ActionInvoked(dbus.UInt32(note), "default")
        if not resident:
            self.close(note, DISMISSED)

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body", "actions"]

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActionInvoked(self, id, action):
        pass

    @dbus.service.signal(NOTIFICATIONS, signature="uu")
    def NotificationClosed(self, id, reason):
        pass

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ["desktop-test", "halvora", "1", "1.2"]

    @dbus.service.method(NOTIFICATIONS, in_signature="u")
    def CloseNotification(self, id):
        if id not in self.shown:
            raise dbus.exceptions.DBusException("no notification %d is shown" % id,
                                                name="org.freedesktop.DBus.Error.InvalidArgs")
        self.close(int(id), CLOSED_BY_CALL)


ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
CONTROL = "test.DesktopControl"


class Control(dbus.service.Object):
    """What the test's person does. Calls into the application are asynchronous: the application may
    be calling this process at the same moment."""

    def __init__(self, bus, notifications, watcher):
        super().__init__(bus, "/control")
        self.bus = bus
        self.notifications = notifications
        self.watcher = watcher
        self.tray_here = watcher is not None

    def failed(self, what):
        return lambda error: log("failed %s: %s" % (what, error))

    def item(self):
        if not self.watcher or not self.watcher.items:
            return None
        return self.bus.get_object(self.watcher.items[-1], "/StatusNotifierItem")

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def Click(self):
        item = self.item()
        if item is None:
            return log("failed click: no icon")
        item.Activate(10, 10, dbus_interface=ITEM, reply_handler=lambda: log("clicked"),
                      error_handler=self.failed("click"))

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def MenuItem(self, label):
        item = self.item()
        if item is None:
            return log("failed menu: no icon")

        def clicked(menu_path):
            menu = self.bus.get_object(item.bus_name, menu_path)

            def laid_out(revision, layout):
                for child in layout[2]:
                    ident, props = child[0], child[1]
                    if str(props.get("label", "")).replace("_", "") == label:
                        return menu.Event(ident, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                                          dbus_interface=MENU, reply_handler=lambda: log("menu " + label),
                                          error_handler=self.failed("menu"))
                log("failed menu: no item %s" % label)

            menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU,
                           reply_handler=laid_out, error_handler=self.failed("menu"))

        item.Get(ITEM, "Menu", dbus_interface=PROPERTIES, reply_handler=clicked, error_handler=self.failed("menu"))

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def Invoke(self):
        note = self.notifications.newest()
        if note is None:
            return log("failed invoke: no notification shown")
        log("invoked %d" % note)
        self.notifications.click(note)

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def TrayGone(self):
        if self.watcher and self.tray_here:
            self.bus.release_name(WATCHER)
            self.tray_here = False
            log("tray-gone")

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def TrayBack(self):
        if self.watcher and not self.tray_here:
            self.watcher.items = []
            self.bus.request_name(WATCHER, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
            self.tray_here = True
            log("tray-back")


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
notifications = Notifications(bus)
kept = [notifications, dbus.service.BusName(NOTIFICATIONS, bus)]
watcher = Watcher(bus) if tray or later else None
if tray:
    kept += [watcher, dbus.service.BusName(WATCHER, bus)]
control = Control(bus, notifications, watcher)
control.tray_here = tray
kept += [control, dbus.service.BusName(CONTROL, bus)]
log("ready")
GLib.MainLoop().run()
