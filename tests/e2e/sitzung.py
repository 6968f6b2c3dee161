"""Runs one command in a desktop session of its own: an X server, a session bus and a temporary
folder that nothing else uses, so that window tests can run side by side.

    sitzung.py [--nur-ordner] COMMAND [ARG...]

With --nur-ordner the session has only its temporary folder (for tests without a window).

The X server picks a free display itself (-displayfd), which two servers started at the same
moment cannot both get. The temporary folder (TMPDIR, where the tests make their homes and data
folders) is, where the session may mount (as root), a memory file system of its own, seen only by
the session's processes: every write of the program is flushed to its disk, and on a disk that
other work keeps busy each flush waits behind that work. Elsewhere it is a plain temporary folder.
Where it may (as root), a session with a display also has a network of its own with only a
loopback device: the web driver chooses the port of the program it starts by binding a free one
and letting it go before the program binds it, and a port chosen so could be taken by another
session in between. Then every session has display :0, the files its X server names after it lie
in folders of the session's own, and its runtime folder (XDG_RUNTIME_DIR) lies in its temporary
folder, where the sockets named after the display cannot meet another's.
The exit code is the command's; the session goes with it.
"""
import ctypes
import fcntl
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile

BILDSCHIRM = "1920x1080x24"

_CLONE_NEWNS = 0x00020000
_CLONE_NEWNET = 0x40000000
_SIOCGIFFLAGS = 0x8913
_SIOCSIFFLAGS = 0x8914
_IFF_UP = 0x1
_MS_REC = 0x4000
_MS_PRIVATE = 1 << 18
_MNT_DETACH = 2
# The server's socket folder, and the folder its keymap compiler writes into (Debian's build).
_ANZEIGEORDNER = (("/tmp/.X11-unix", 0o1777), ("/var/lib/xkb", 0o755))


def _libc():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p]
    return libc


def speicher_einhaengen(ordner):
    """Mounts a memory file system on `ordner` in a mount namespace of this process's own, which
    its children inherit. False where that is not permitted."""
    if os.geteuid() != 0:
        return False
    libc = _libc()
    if libc.unshare(_CLONE_NEWNS) != 0:
        return False
    # Nothing mounted in here may reach the rest of the machine.
    if libc.mount(b"none", b"/", None, _MS_REC | _MS_PRIVATE, None) != 0:
        sys.exit("sitzung.py: cannot make the mounts private: " + os.strerror(ctypes.get_errno()))
    return libc.mount(b"kelbo-sitzung", ordner.encode(), b"tmpfs", 0, b"mode=1777") == 0


def netz_abtrennen():
    """Moves this process into a network namespace of its own, which its children inherit, with
    its loopback device up. False where that is not permitted."""
    if os.geteuid() != 0:
        return False
    libc = _libc()
    if libc.unshare(_CLONE_NEWNET) != 0:
        return False
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        anfrage = struct.pack("16sH22x", b"lo", 0)
        flaggen = struct.unpack("16sH22x", fcntl.ioctl(s, _SIOCGIFFLAGS, anfrage))[1]
        fcntl.ioctl(s, _SIOCSIFFLAGS, struct.pack("16sH22x", b"lo", flaggen | _IFF_UP))
    return True


def anzeigeordner_trennen():
    """Gives the session's X server folders of its own, in the session's own mounts, for the files
    it names after its display. Servers in networks of their own all take display :0: each would
    replace the socket file of the one before it (and remove it when it ends), through which a
    sandboxed web process connects, and two starting at once would compile their keymaps into one
    file, where one fails to start."""
    libc = _libc()
    for ordner, modus in _ANZEIGEORDNER:
        os.makedirs(ordner, mode=modus, exist_ok=True)
        if libc.mount(b"kelbo-anzeige", ordner.encode(), b"tmpfs", 0, ("mode=%o" % modus).encode()) != 0:
            sys.exit("sitzung.py: cannot mount a folder of its own on %s: %s" %
                     (ordner, os.strerror(ctypes.get_errno())))


def aushaengen(ordner):
    libc = _libc()
    libc.umount2(ordner.encode(), _MNT_DETACH)


def anzeige_starten(tmp):
    """Starts Xvfb on a display of its own choice: (process, display number). What the server
    says goes to a file in `tmp`, shown only when it does not start."""
    lesen, schreiben = os.pipe()
    protokoll = os.path.join(tmp, "xvfb.log")
    with open(protokoll, "wb") as ausgabe:
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(schreiben), "-screen", "0", BILDSCHIRM, "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(schreiben,), stdin=subprocess.DEVNULL, stdout=ausgabe, stderr=ausgabe,
            start_new_session=True)
    os.close(schreiben)
    # The server writes the number once it accepts connections; EOF means it ended.
    nummer = b""
    with os.fdopen(lesen, "rb") as f:
        while not nummer.endswith(b"\n"):
            teil = f.read(1)
            if not teil:
                break
            nummer += teil
    if not nummer.strip().isdigit():
        server.wait()
        with open(protokoll, errors="replace") as f:
            gesagt = f.read()[-2000:]
        raise RuntimeError("Xvfb did not start (exit code %s):\n%s" % (server.returncode, gesagt))
    return server, int(nummer)


def main(befehl, mit_anzeige=True):
    tmp = tempfile.mkdtemp(prefix="kelbo-sitzung-")
    eingehaengt = speicher_einhaengen(tmp)
    server = None
    try:
        env = dict(os.environ, TMPDIR=tmp)
        if mit_anzeige:
            if netz_abtrennen() and eingehaengt:
                anzeigeordner_trennen()
            server, nummer = anzeige_starten(tmp)
            env["DISPLAY"] = ":%d" % nummer
            # Sockets the session's services name after the display (the accessibility bus among
            # them) go here; in the shared home, every session on display :0 would take one name.
            laufzeit = os.path.join(tmp, "laufzeit")
            os.mkdir(laufzeit, 0o700)
            env["XDG_RUNTIME_DIR"] = laufzeit
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
            env.pop("XAUTHORITY", None)
            befehl = ["dbus-run-session", "--", *befehl]
        lauf = subprocess.Popen(befehl, env=env)
        # Ended from outside, the session still takes its server and folder along.
        for s in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            signal.signal(s, lambda nummer, _: lauf.send_signal(nummer))
        code = lauf.wait()
        return 128 - code if code < 0 else code
    finally:
        if server is not None:
            server.terminate()
            try:
                server.wait(20)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        if eingehaengt:
            aushaengen(tmp)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    argumente = sys.argv[1:]
    nur_ordner = argumente[:1] == ["--nur-ordner"]
    if nur_ordner:
        argumente = argumente[1:]
    if not argumente:
        sys.exit(__doc__)
    sys.exit(main(argumente, mit_anzeige=not nur_ordner))
