#!/usr/bin/env python3
"""A FUSE file system whose files live on a FAT partition of a disk image.

Usage: fat-fuse.py IMAGE OFFSET MOUNTPOINT

Every change goes into the image through mtools (mcopy, mmd, mdel, mrd,
mattrib with -i IMAGE@@OFFSET), so the files get real 8.3 names beside their
long names and real clusters, as a Windows FAT driver would give them. A
file's bytes are kept in a staging folder while it is open; they are read
from the image again on every open (a program may have patched its
clusters on the raw disk meanwhile) and copied back on flush when written.
Runs in the foreground, single-threaded, until unmounted.
"""
import errno
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time

from fusepy import FUSE, FuseOSError, Operations


class FatOnImage(Operations):
    def __init__(self, image, offset):
        self.image, self.offset = image, offset
        self.image_at = "%s@@%d" % (image, offset)
        self.sizes = {}
        self.stage = tempfile.mkdtemp(prefix="fat-fuse-", dir=os.path.dirname(os.path.abspath(image)))
        self.dirty = set()
        # What the image holds, mirrored: empty files and folders at mount
        # time are read back from the image so listings agree with it.
        self._mtools("mcopy", "-s", "-n", "-i", self.image_at, "::/*", self.stage + "/",
                     check=False)

    # Unmounted: the image holds everything, the staging copies go.
    def destroy(self, path):
        shutil.rmtree(self.stage, ignore_errors=True)

    def _mtools(self, *args, check=True):
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0")
        r = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if check and r.returncode != 0:
            sys.stderr.write("fat-fuse: %s failed: %s\n" % (args[0], r.stderr.decode()))
            raise FuseOSError(errno.EIO)
        return r

    def _local(self, path):
        return os.path.join(self.stage, path.lstrip("/"))

    def _fat(self, path):
        return "::" + path

    # Listings come from the staging mirror, which every change keeps
    # equal to the image's tree.
    def getattr(self, path, fh=None):
        try:
            st = os.lstat(self._local(path))
        except OSError:
            raise FuseOSError(errno.ENOENT)
        return {k: getattr(st, k) for k in ("st_mode", "st_size", "st_nlink", "st_uid", "st_gid",
                                            "st_atime", "st_mtime", "st_ctime")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._local(path))

    def statfs(self, path):
        st = os.statvfs(self.stage)
        return {k: getattr(st, k) for k in ("f_bsize", "f_frsize", "f_blocks", "f_bfree",
                                            "f_bavail", "f_files", "f_ffree", "f_namemax")}

    def mkdir(self, path, mode):
        self._mtools("mmd", "-i", self.image_at, self._fat(path))
        os.mkdir(self._local(path), mode)

    def rmdir(self, path):
        self._mtools("mrd", "-i", self.image_at, self._fat(path))
        os.rmdir(self._local(path))

    def unlink(self, path):
        self._mtools("mattrib", "-r", "-s", "-h", "-i", self.image_at, self._fat(path), check=False)
        self._mtools("mdel", "-i", self.image_at, self._fat(path))
        os.unlink(self._local(path))
        self.dirty.discard(path)

    def rename(self, old, new):
        self._mtools("mren", "-i", self.image_at, self._fat(old), self._fat(new))
        os.rename(self._local(old), self._local(new))

    def create(self, path, mode, fi=None):
        fd = os.open(self._local(path), os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o644)
        self.dirty.add(path)
        self._flush(path)
        return fd

    def open(self, path, flags):
        if path not in self.dirty:
            self._mtools("mcopy", "-n", "-o", "-i", self.image_at, self._fat(path), self._local(path))
        return os.open(self._local(path), flags & ~(os.O_CREAT | os.O_EXCL))

    def read(self, path, size, offset, fh):
        os.lseek(fh, offset, 0)
        return os.read(fh, size)

    def write(self, path, data, offset, fh):
        os.lseek(fh, offset, 0)
        self.dirty.add(path)
        return os.write(fh, data)

    def truncate(self, path, length, fh=None):
        with open(self._local(path), "r+b") as f:
            f.truncate(length)
        self.dirty.add(path)
        self._flush(path)

    def _clusters(self, path):
        r = self._mtools("mshowfat", "-i", self.image_at, self._fat(path), check=False)
        if r.returncode != 0:
            return None
        out = []
        for first, _, last in re.findall(r"<(\d+)(-(\d+))?>", r.stdout.decode()):
            out.extend(range(int(first), int(last or first) + 1))
        return out

    def _in_place(self, path):
        # A file rewritten at its own size keeps its clusters, as a FAT
        # driver that overwrites in place keeps them: a loader patched for
        # where it lies must not move because it was written again.
        size = os.path.getsize(self._local(path))
        r = self._mtools("mdir", "-b", "-i", self.image_at, self._fat(path), check=False)
        if r.returncode != 0 or size == 0 or self.sizes.get(path) != size:
            return False
        clusters = self._clusters(path)
        with open(self.image, "r+b") as disk:
            disk.seek(self.offset)
            bs = disk.read(512)
            bps, spc = struct.unpack_from("<HB", bs, 11)
            reserved, fats = struct.unpack_from("<HB", bs, 14)
            fat_size = struct.unpack_from("<H", bs, 22)[0] or struct.unpack_from("<I", bs, 36)[0]
            data = self.offset + (reserved + fats * fat_size) * bps
            unit = bps * spc
            if not clusters or len(clusters) != (size + unit - 1) // unit:
                return False
            with open(self._local(path), "rb") as f:
                for c in clusters:
                    disk.seek(data + (c - 2) * unit)
                    disk.write(f.read(unit))
        return True

    def _flush(self, path):
        if path in self.dirty:
            if not self._in_place(path):
                self._mtools("mattrib", "-r", "-i", self.image_at, self._fat(path), check=False)
                self._mtools("mcopy", "-o", "-i", self.image_at, self._local(path), self._fat(path))
            self.sizes[path] = os.path.getsize(self._local(path))
            self.dirty.discard(path)
            self._attributes(path)

    def flush(self, path, fh):
        self._flush(path)

    def release(self, path, fh):
        os.close(fh)
        self._flush(path)

    def fsync(self, path, datasync, fh):
        self._flush(path)

    # Wine keeps the read-only attribute as the owner's write permission
    # and the others in the user.DOSATTRIB extended attribute.
    def chmod(self, path, mode):
        os.chmod(self._local(path), mode)
        self._attributes(path)

    def _attributes(self, path):
        local = self._local(path)
        if os.path.isdir(local):
            return
        flags = ["+r" if not os.stat(local).st_mode & stat.S_IWUSR else "-r"]
        try:
            value = os.getxattr(local, "user.DOSATTRIB").decode().strip("\0")
            bits = int(value, 16) if value.startswith("0x") else int(value)
        except (OSError, ValueError):
            bits = 0
        flags += ["+h" if bits & 2 else "-h", "+s" if bits & 4 else "-s"]
        self._mtools("mattrib", *flags, "-i", self.image_at, self._fat(path))

    def setxattr(self, path, name, value, options, position=0):
        os.setxattr(self._local(path), name, value)
        if name == "user.DOSATTRIB":
            self._attributes(path)

    def getxattr(self, path, name, position=0):
        try:
            return os.getxattr(self._local(path), name)
        except OSError:
            raise FuseOSError(errno.ENODATA)

    def listxattr(self, path):
        return os.listxattr(self._local(path))

    def removexattr(self, path, name):
        try:
            os.removexattr(self._local(path), name)
        except OSError:
            raise FuseOSError(errno.ENODATA)

    # FAT keeps times; mtools sets them from the copied file's own times.
    def utimens(self, path, times=None):
        now = time.time()
        os.utime(self._local(path), times or (now, now))
        self.dirty.add(path)
        self._flush(path)


def main():
    if len(sys.argv) != 4:
        sys.stderr.write("usage: fat-fuse.py IMAGE OFFSET MOUNTPOINT\n")
        return 2
    FUSE(FatOnImage(sys.argv[1], int(sys.argv[2])), sys.argv[3], foreground=True,
         nothreads=True, direct_io=True, default_permissions=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
