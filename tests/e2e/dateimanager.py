"""A stand-in file manager for window tests: owns org.freedesktop.FileManager1 on the session bus
and appends each ShowItems call as one JSON line to the file named on the command line. Prints
"bereit" once the name is owned; ends on SIGTERM."""
import json
import signal
import sys

from gi.repository import Gio, GLib

SCHNITTSTELLE = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup" direction="in"/></method>
  </interface>
</node>
"""


def main():
    protokoll = sys.argv[1]
    schleife = GLib.MainLoop()
    knoten = Gio.DBusNodeInfo.new_for_xml(SCHNITTSTELLE)

    def aufruf(verbindung, absender, pfad, schnittstelle, methode, parameter, antwort):
        uris, start = parameter.unpack()
        with open(protokoll, "a") as d:
            d.write(json.dumps({"methode": methode, "uris": uris, "start": start}) + "\n")
        antwort.return_value(None)

    def bus_da(verbindung, name):
        verbindung.register_object("/org/freedesktop/FileManager1", knoten.interfaces[0], aufruf, None, None)

    def name_da(verbindung, name):
        print("bereit", flush=True)

    def name_weg(verbindung, name):
        print("name nicht bekommen", flush=True)
        schleife.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                     bus_da, name_da, name_weg)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: schleife.quit() or False)
    schleife.run()


if __name__ == "__main__":
    main()
