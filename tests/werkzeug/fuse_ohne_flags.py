"""A passthrough FUSE file system over a folder, like many network and foreign-disk file systems:
its rename takes no flags (the kernel answers EINVAL to RENAME_NOREPLACE), and with --ohne-link
it refuses hard links too.

    fuse_ohne_flags.py QUELLE PUNKT BEREIT_FD [--ohne-link]

Runs in the foreground until unmounted; writes one byte to BEREIT_FD once the mount serves."""
import errno
import os
import sys

from fusepy import FUSE, FuseOSError, Operations


class OhneFlags(Operations):
    def __init__(self, quelle, bereit_fd, ohne_link):
        self.quelle = os.path.realpath(quelle)
        self.bereit_fd = bereit_fd
        self.ohne_link = ohne_link

    def _p(self, pfad):
        return self.quelle + pfad

    def __call__(self, op, *args):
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
    FUSE(OhneFlags(quelle, bereit, "--ohne-link" in sys.argv[4:]), punkt, foreground=True,
         nothreads=True, fsname="kelbo-ohne-flags")


if __name__ == "__main__":
    main()
