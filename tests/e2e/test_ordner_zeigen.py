"""Window test: ordner_zeigen hands the folder to the desktop's file manager over the session bus
(org.freedesktop.FileManager1.ShowItems with the folder's URI), watched with dbus-monitor."""
import os
import subprocess
import tempfile
import time
import unittest

from kelbo_fenster import Abgelehnt, Kelbo, hauptprogramm


class OrdnerZeigen(unittest.TestCase):
    def test_show_items_mit_der_uri_des_ordners(self):
        mitschrift = tempfile.NamedTemporaryFile(prefix="kelbo-dbus-", delete=False)
        monitor = subprocess.Popen(
            ["dbus-monitor", "--session", "type='method_call',interface='org.freedesktop.FileManager1'"],
            stdout=mitschrift, stderr=subprocess.DEVNULL)
        try:
            time.sleep(1)
            with Kelbo() as k:
                try:
                    k.huelle("ordner_zeigen", {"id": "konto"})
                except Abgelehnt:
                    pass  # no file manager in this session; the call on the bus is what counts
                ordner = os.path.realpath(os.path.join(k.heim, "Documents", "Kelbo"))
                time.sleep(1)
        finally:
            monitor.terminate()
            monitor.wait(10)
        with open(mitschrift.name, encoding="utf-8", errors="replace") as d:
            text = d.read()
        os.unlink(mitschrift.name)
        self.assertIn("member=ShowItems", text)
        self.assertIn('string "file://%s"' % ordner, text)


if __name__ == "__main__":
    hauptprogramm()
