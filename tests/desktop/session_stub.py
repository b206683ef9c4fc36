"""The desktop services the desktop test puts on its session bus, each logged to a file:

    session_stub.py LOG [--tray]

- with --tray, a system tray host: org.kde.StatusNotifierWatcher, as a panel offers it, which
  says a host is there and takes the icons apps register ("item <service>" when one registers,
  "item-gone <service>" when its owner leaves the bus);
- always, a notification server: org.freedesktop.Notifications ("notify <summary>\t<body>").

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
tray = "--tray" in sys.argv[2:]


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
    # them out of.
    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s",
                         path_keyword="object_path", connection_keyword="connection")
    def Introspect(self, object_path, connection):
        xml = super().Introspect(object_path, connection)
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


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.next_id = 1

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        log("notify " + summary + "\t" + body)
        self.next_id += 1
        return self.next_id - 1

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ["desktop-test", "halvora", "1", "1.2"]

    @dbus.service.method(NOTIFICATIONS, in_signature="u")
    def CloseNotification(self, id):
        pass


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
kept = [Notifications(bus), dbus.service.BusName(NOTIFICATIONS, bus)]
if tray:
    kept += [Watcher(bus), dbus.service.BusName(WATCHER, bus)]
log("ready")
GLib.MainLoop().run()
