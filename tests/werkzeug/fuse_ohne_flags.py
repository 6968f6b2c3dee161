"""A passthrough FUSE file system over a folder, like many network and foreign-disk file systems:
its rename takes no flags (the kernel answers EINVAL to RENAME_NOREPLACE), and with --ohne-link
it refuses hard links too.

    fuse_ohne_flags.py QUELLE PUNKT BEREIT_FD [--ohne-link] [--regeln DATEI] [--direct-io]

With --regeln it also stands in for a failing or hanging disk. DATEI (outside the mount, read
anew on every call, so a test may change it while mounted) holds a JSON list of rules:

    [{"op": "flush", "pfad": "/a/b.bin", "fehler": 5},        close() fails with errno 5 (EIO)
     {"op": "readdir", "pfad": "/a", "warte": 8},             stall 8 s, then serve
     {"op": "write", "pfad": "/x", "antwort": 0},            answer this value instead
     {"op": "open", "pfad": "/h", "halten": 1}]              hold until the rule is gone

A held call waits until its rule is no longer in DATEI, then is served like any other (or
fails or answers as the rest of its rule says, read when it was caught). While any call is held,
DATEI.gehalten holds their number (replaced whole on each change), so that a test can see how
many of its calls the disk holds right now.

"pfad" matches a path in the mount exactly, or every path below it when it ends in "/";
without "pfad" a rule matches every path. A missing or unreadable DATEI means no rules. The
calls are served on several threads, so a stalled call does not hold up the others. The kernel
passes a short write on to the caller only with --direct-io (the page cache makes it EIO).

Runs in the foreground until unmounted; writes one byte to BEREIT_FD once the mount serves."""
import errno
import json
import os
import sys
import threading
import time

from fusepy import FUSE, FuseOSError, Operations


class OhneFlags(Operations):
    def __init__(self, quelle, bereit_fd, ohne_link, regeln=None):
        self.quelle = os.path.realpath(quelle)
        self.bereit_fd = bereit_fd
        self.ohne_link = ohne_link
        self.regeln = regeln
        self.zaehler_sperre = threading.Lock()
        self.gehalten = 0

    def _p(self, pfad):
        return self.quelle + pfad

    def _regel(self, op, pfad):
        if not self.regeln:
            return None
        for r in self._lesen():
            muster = r.get("pfad")
            if r.get("op") not in (None, op):
                continue
            if muster is None or pfad == muster or (muster.endswith("/") and pfad.startswith(muster)):
                return r
        return None

    def _lesen(self):
        try:
            with open(self.regeln) as f:
                return json.load(f)
        except (OSError, ValueError):
            return []

    def _gehalten(self, schritt):
        with self.zaehler_sperre:
            self.gehalten += schritt
            neu = self.regeln + ".gehalten.neu"
            with open(neu, "w") as f:
                f.write(str(self.gehalten))
            os.replace(neu, self.regeln + ".gehalten")

    def __call__(self, op, *args):
        regel = self._regel(op, args[0] if args and isinstance(args[0], str) else "")
        if regel:
            if regel.get("halten"):
                self._gehalten(1)
                try:
                    while regel in self._lesen():
                        time.sleep(0.01)
                finally:
                    self._gehalten(-1)
            if "warte" in regel:
                time.sleep(regel["warte"])
            if "fehler" in regel:
                raise FuseOSError(regel["fehler"])
            if "antwort" in regel:
                return regel["antwort"]
        try:
            return super().__call__(op, *args)
        except OSError as e:
            if isinstance(e, FuseOSError):
                raise
            raise FuseOSError(e.errno or errno.EIO)

    def init(self, pfad):
        os.write(self.bereit_fd, b"1")
        os.close(self.bereit_fd)

    def access(self, pfad, modus):
        if not os.access(self._p(pfad), modus):
            raise FuseOSError(errno.EACCES)

    def getattr(self, pfad, fh=None):
        st = os.lstat(self._p(pfad))
        return {k: getattr(st, k) for k in ("st_mode", "st_nlink", "st_size", "st_uid", "st_gid",
                                             "st_atime", "st_mtime", "st_ctime", "st_ino")}

    def readdir(self, pfad, fh):
        return [".", ".."] + os.listdir(self._p(pfad))

    def readlink(self, pfad):
        return os.readlink(self._p(pfad))

    def mkdir(self, pfad, modus):
        os.mkdir(self._p(pfad), modus)

    def rmdir(self, pfad):
        os.rmdir(self._p(pfad))

    def unlink(self, pfad):
        os.unlink(self._p(pfad))

    def symlink(self, ziel, quelle):
        os.symlink(quelle, self._p(ziel))

    def rename(self, alt, neu):
        os.rename(self._p(alt), self._p(neu))

    def link(self, ziel, quelle):
        if self.ohne_link:
            raise FuseOSError(errno.EPERM)
        os.link(self._p(quelle), self._p(ziel))

    def chmod(self, pfad, modus):
        os.chmod(self._p(pfad), modus)

    def chown(self, pfad, uid, gid):
        os.lchown(self._p(pfad), uid, gid)

    def utimens(self, pfad, zeiten=None):
        os.utime(self._p(pfad), zeiten, follow_symlinks=False)

    def truncate(self, pfad, laenge, fh=None):
        os.truncate(self._p(pfad), laenge)

    def statfs(self, pfad):
        s = os.statvfs(self._p(pfad))
        return {k: getattr(s, k) for k in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail",
                                           "f_ffree", "f_files", "f_flag", "f_frsize", "f_namemax")}

    def open(self, pfad, flags):
        return os.open(self._p(pfad), flags)

    def create(self, pfad, modus, fi=None):
        return os.open(self._p(pfad), os.O_WRONLY | os.O_CREAT | os.O_EXCL, modus)

    def read(self, pfad, groesse, versatz, fh):
        return os.pread(fh, groesse, versatz)

    def write(self, pfad, daten, versatz, fh):
        return os.pwrite(fh, daten, versatz)

    def flush(self, pfad, fh):
        pass

    def fsync(self, pfad, nur_daten, fh):
        os.fsync(fh)

    def release(self, pfad, fh):
        os.close(fh)


def main():
    quelle, punkt, bereit = sys.argv[1], sys.argv[2], int(sys.argv[3])
    rest = sys.argv[4:]
    regeln = rest[rest.index("--regeln") + 1] if "--regeln" in rest else None
    optionen = {"direct_io": True} if "--direct-io" in rest else {}
    FUSE(OhneFlags(quelle, bereit, "--ohne-link" in rest, regeln), punkt, foreground=True,
         nothreads=regeln is None, fsname="kelbo-ohne-flags", **optionen)


if __name__ == "__main__":
    main()
