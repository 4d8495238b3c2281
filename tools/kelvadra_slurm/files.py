"""Safe file handling of the cluster driver.

Every file the driver writes (the plan, a task's finish marker, the merged
factors file) is replaced whole: written to a temporary file beside it,
flushed, synced, renamed over the old one and the directory synced, so a
node lost mid-save leaves either the old file or the new one, never a torn
one.  A task's directory is held by an exclusive advisory lock while a
wrapper runs in it, so two attempts of one task never write its files at
once.
"""

import errno
import fcntl
import os


class DriverError(Exception):
    """A refusal or failure the driver reports as "ERROR: ..." and exit 1."""


# Makes the rename of a file in directory path durable.
def sync_directory(path):
    fd = os.open(path or ".", os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


# Replaces the file at path with text (str or bytes): temporary file,
# fsync, rename, directory fsync.  The temporary file is removed on failure.
def write_atomic(path, text):
    data = text.encode() if isinstance(text, str) else text
    directory = os.path.dirname(os.path.abspath(path))
    temporary = "%s.tmp-%d" % (path, os.getpid())
    try:
        with open(temporary, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        os.replace(temporary, path)
    except OSError as error:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise DriverError("Could not write `%s': %s" % (path, error.strerror)) from error
    sync_directory(directory)


# Renames source over target (same directory) and makes the rename durable.
def rename_atomic(source, target):
    os.replace(source, target)
    sync_directory(os.path.dirname(os.path.abspath(target)))


# The bytes of the file at path, or None when it does not exist.
def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


# Cuts a file that an interrupted append left without its final line feed
# back to its last complete line; returns the number of bytes dropped.
def drop_partial_last_line(path):
    data = read_bytes(path)
    if not data or data.endswith(b"\n"):
        return 0
    keep = data.rfind(b"\n") + 1
    with open(path, "r+b") as f:
        f.truncate(keep)
        f.flush()
        os.fsync(f.fileno())
    return len(data) - keep


# Takes the exclusive lock file at path without waiting; returns the open
# file that holds it, or None when another process holds it.
def try_lock(path):
    f = open(path, "a")
    try:
        fcntl.flock(f.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as error:
        f.close()
        if error.errno in (errno.EWOULDBLOCK, errno.EACCES):
            return None
        raise
    return f
