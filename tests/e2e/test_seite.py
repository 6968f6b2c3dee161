"""The page half in the real window: the folder page loads after the seam, the seam object is
complete, a file goes through the page's own controls, and a real quit request is answered by
the seam before the watchdog would end the process."""
import os
import shutil
import signal
import tempfile
import time
import unittest

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By

from kelbo_fenster import PROGRAMM, Abgelehnt, Kelbo, hauptprogramm, warten

NOCH_NICHT = "noch nicht verfügbar"
WACHHUND = "Beenden ohne Bestätigung der Seite"


def klicken(d, kennung):
    """Clicks the element with this id, scrolled into the middle of the page's scrolling area as a
    person would; the page may have drawn its row anew meanwhile."""
    def versuch():
        try:
            e = d.find_element(By.ID, kennung)
            d.execute_script("arguments[0].scrollIntoView({block: 'center'})", e)
            e.click()
            return True
        except StaleElementReferenceException:
            return False
    warten(versuch, was="a click on " + kennung)


def huelle_oder_ueberspringen(test, k, name, body=None):
    try:
        return k.huelle(name, body)
    except Abgelehnt as e:
        if NOCH_NICHT in str(e.text):
            test.skipTest(name + " is not built yet")
        raise


def datenordner(test, k):
    """The open data folder, from the data-root report or else from the folder list."""
    try:
        return k.huelle("ordner_wurzel")["pfad"]
    except Abgelehnt as e:
        if NOCH_NICHT not in str(e.text):
            raise
    stand = huelle_oder_ueberspringen(test, k, "ordner_liste")
    return next(e["ort"] for e in stand["ordner"] if e["id"] == stand["aktiv"])


def programm_pid(treiber_pid):
    """The automation build that WebKitWebDriver started for this test."""
    ziel = os.path.realpath(PROGRAMM)
    for eintrag in os.listdir("/proc"):
        if not eintrag.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % eintrag) as f:
                felder = f.read().rsplit(")", 1)[1].split()
            if int(felder[1]) == treiber_pid and os.path.realpath("/proc/%s/exe" % eintrag) == ziel:
                return int(eintrag)
        except OSError:
            continue
    return None


def faeden(pid):
    namen = set()
    for t in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, t)) as f:
                namen.add(f.read().strip())
        except OSError:
            pass
    return namen


def laeuft(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Seite(unittest.TestCase):
    def test_ordnerseite_laedt_nach_der_naht(self):
        with Kelbo() as k:
            self.assertEqual(k.skript("return document.title"), "Kelbo")
            stand = k.skript("""
                const H = window.KelboHuelle;
                return {
                  erstes: document.scripts[0].getAttribute('src'),
                  bruecke: H.brueckeDa,
                  art: window.KELBO_DESKTOP.art,
                  eingefroren: Object.isFrozen(H.filesystem) && Object.isFrozen(window.KELBO_DESKTOP),
                  datei: Object.keys(H.filesystem).sort(),
                  ordner: Object.keys(H.ordner).sort(),
                  einzeln: [typeof H.herunterladen, typeof H.oeffnenMit, typeof H.rufe],
                  sprachen: [document.querySelectorAll('body [lang=de]').length,
                             document.querySelectorAll('body [lang=en]').length],
                };""")
            self.assertEqual(stand["erstes"], "js/desktop.js")
            self.assertTrue(stand["bruecke"])
            self.assertEqual(stand["art"], "desktop")
            self.assertTrue(stand["eingefroren"])
            self.assertEqual(stand["datei"], sorted(
                ["readdir", "stat", "readFile", "writeFile", "deleteFile", "mkdir", "rmdir", "rename"]))
            self.assertEqual(stand["ordner"], sorted(
                ["pfad", "stand", "liste", "oeffnen", "ausListe", "umbenennen", "suchen", "merken",
                 "hinzufuegen", "zeigen", "waehlen", "wechseln", "aufgeben", "abbrechen"]))
            self.assertEqual(stand["einzeln"], ["function"] * 3)
            self.assertEqual(stand["sprachen"][0], stand["sprachen"][1])

            wurzel = huelle_oder_ueberspringen(self, k, "ordner_wurzel")
            warten(lambda: wurzel["pfad"] in k.driver.find_element(By.ID, "wurzel-stand").text,
                   was="the data-root report on the page")

    def test_eine_datei_durch_die_seite(self):
        with Kelbo() as k:
            ordner = datenordner(self, k)
            inhalt = "Übung 1\nAufgabe a)"
            d = k.driver
            d.find_element(By.ID, "datei-pfad").send_keys("Kurs/erste.md")
            k.skript("document.getElementById('datei-inhalt').value = arguments[0]", inhalt)
            klicken(d, "datei-schreiben")
            warten(lambda: k.skript(
                "return [...document.querySelectorAll('#datei-zeilen button')]"
                ".some(b => b.dataset.name === 'Kurs')"), was="the new folder in the listing")
            with open(os.path.join(ordner, "Kurs", "erste.md"), encoding="utf-8") as f:
                self.assertEqual(f.read(), inhalt)

            d.find_element(By.ID, "datei-inhalt").clear()
            klicken(d, "datei-lesen")
            warten(lambda: d.find_element(By.ID, "datei-inhalt").get_property("value") == inhalt,
                   was="the file read back into the page")

    def test_der_beobachter_meldet_sich_auf_der_seite(self):
        with Kelbo() as k:
            ordner = datenordner(self, k)
            pid = programm_pid(k.treiber.pid)
            # Nobody but the page itself asks for the watcher here.
            # The kernel keeps 15 bytes of a thread's name.
            warten(lambda: "kelbo-ordner-beobachter"[:15] in faeden(pid), was="the watcher thread")
            with open(os.path.join(ordner, "von-aussen.txt"), "w", encoding="utf-8") as f:
                f.write("neu")
            warten(lambda: "von-aussen.txt" in k.driver.find_element(By.ID, "beobachter-log").text,
                   was="the change notice on the page")
            warten(lambda: k.skript(
                "return [...document.querySelectorAll('#datei-zeilen button')]"
                ".some(b => b.dataset.name === 'von-aussen.txt')"), was="the listing read again")
            self.assertIs(k.huelle("ordner_beobachten")["neu"], False)

    def test_listeneintrag_ueber_die_seite(self):
        with Kelbo() as k:
            huelle_oder_ueberspringen(self, k, "ordner_liste")
            d = k.driver
            warten(lambda: k.skript("return !!document.getElementById('umbenennen-konto')"),
                   was="the account's row")
            k.skript("document.getElementById('liste-name').value = arguments[0]", "  Studium\tWinter  ")
            klicken(d, "umbenennen-konto")
            warten(lambda: "Studium Winter" in d.find_element(By.ID, "liste-zeilen").text,
                   was="the new name in the list")
            k.skript("document.getElementById('liste-zusatz').value = arguments[0]", '{"farbe":"blau"}')
            klicken(d, "merken-konto")
            warten(lambda: k.huelle("ordner_liste")["ordner"][0]["zusatz"] == {"farbe": "blau"},
                   was="the stored extra data")
            klicken(d, "entfernen-konto")
            warten(lambda: "Your account's folder stays in the list." in
                   k.skript("return document.getElementById('meldung').textContent"),
                   was="the refusal on the page")

    def test_wechsel_in_einen_neuen_ordner_ueber_die_seite(self):
        heim = tempfile.mkdtemp(prefix="kelbo-seite-")
        self.addCleanup(shutil.rmtree, heim, True)
        os.makedirs(os.path.join(heim, ".config"))
        with open(os.path.join(heim, ".config", "user-dirs.dirs"), "w", encoding="utf-8") as f:
            f.write('XDG_DOCUMENTS_DIR="$HOME/Dokumente"\n')
        with Kelbo(heim=heim) as k:
            ordner = datenordner(self, k)
            with open(os.path.join(ordner, "skript.md"), "w", encoding="utf-8") as f:
                f.write("# Skript")
            d = k.driver
            d.find_element(By.ID, "wahl-name").send_keys("Uni")
            klicken(d, "wahl-dialog")  # no chooser: the documents folder
            klicken(d, "waehlen-name")
            warten(lambda: "umzug" in d.find_element(By.ID, "wahl-befund").text, was="the verdict")
            d.find_element(By.ID, "wahl-wort").send_keys("umzug")
            klicken(d, "wechseln")
            ziel = os.path.join(os.path.dirname(ordner), "Uni")
            meldung = "return document.getElementById('meldung').textContent"
            try:
                warten(lambda: ziel in k.skript(meldung), frist=60, was="the finished switch")
            except AssertionError:
                raise AssertionError("the switch did not finish: " + k.skript(
                    "return document.getElementById('meldung').textContent + ' | ' +"
                    " document.getElementById('ausgabe').textContent + ' | ' +"
                    " document.getElementById('wahl-wort').value"))
            self.assertEqual(d.find_element(By.ID, "umzug-stand").text.split(" · ")[0], "1 / 1")
            self.assertEqual(k.skript("const b = document.getElementById('umzug-balken');"
                                      "return b.value === b.max"), True)
            with open(os.path.join(ziel, "skript.md"), encoding="utf-8") as f:
                self.assertEqual(f.read(), "# Skript")

    def sigterm_und_ende(self, k):
        pid = programm_pid(k.treiber.pid)
        self.assertIsNotNone(pid, "the program's process")
        os.kill(pid, signal.SIGTERM)
        warten(lambda: not laeuft(pid), frist=30, was="the end of the program")
        with open(k.pfad("webdriver.log"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def test_beenden_wird_von_der_seite_beantwortet(self):
        with Kelbo() as k:
            self.assertIs(huelle_oder_ueberspringen(self, k, "beenden_bereit", {"nr": 999}), False)
            ordner = datenordner(self, k)
            # The page has learned what it needs once it has listed its folder.
            warten(lambda: k.skript("return document.querySelectorAll('#datei-zeilen tr').length > 0"),
                   was="the folder listing")
            k.skript("""
                document.addEventListener('kelbo:hintergrund', (e) => {
                  window.KelboHuelle.filesystem.writeFile(
                    { path: 'beenden.txt', data: String(e.detail.grund), encoding: 'utf8' });
                });""")
            protokoll = self.sigterm_und_ende(k)
            self.assertNotIn(WACHHUND, protokoll)
            with open(os.path.join(ordner, "beenden.txt"), encoding="utf-8") as f:
                self.assertEqual(f.read(), "sigterm")

    def test_ohne_antwort_der_seite_endet_der_wachhund(self):
        # The control case: the program's error output does reach the log, so the absence of
        # the watchdog's line above means the page answered.
        with Kelbo() as k:
            huelle_oder_ueberspringen(self, k, "beenden_bereit", {"nr": 999})
            k.async_skript("""
                const fertig = arguments[0];
                setTimeout(() => { const ende = Date.now() + 10000; while (Date.now() < ende) {} }, 50);
                fertig(true);""")
            time.sleep(0.5)  # the page is now stuck in its loop and cannot answer
            protokoll = self.sigterm_und_ende(k)
            self.assertIn(WACHHUND + " nach 2000 ms", protokoll)


if __name__ == "__main__":
    hauptprogramm()
