"""A private world for one test driver: its own mount and PID namespaces.

The program reads /etc/config/autoupdater and locks /tmp/jelk.lock, both
fixed paths; the driver gets a writable /etc (an overlay) and an empty /tmp
of its own, and every process it starts dies with the PID namespace.
"""
import ctypes
import os
import sys

_MARK = "JELK_E2E_SANDBOX"
_MS_BIND = 0x1000
_MS_REC = 0x4000
_MS_PRIVATE = 1 << 18
_MNT_DETACH = 2

_libc = ctypes.CDLL(None, use_errno=True)


def _mount(source, target, fstype, flags, options=None):
    rc = _libc.mount(source and source.encode(), target.encode(),
                     fstype and fstype.encode(), flags,
                     options and options.encode())
    if rc != 0:
        err = ctypes.get_errno()
        raise OSError(err, "mount %s on %s: %s" % (source, target, os.strerror(err)))


def _umount_detached(target):
    if _libc.umount2(target.encode(), _MNT_DETACH) != 0:
        err = ctypes.get_errno()
        raise OSError(err, "umount %s: %s" % (target, os.strerror(err)))


def _top_below_tmp(path):
    parts = os.path.realpath(path).split("/")
    return parts[2] if len(parts) > 2 and parts[1] == "tmp" else None


def _private_tmp(keep):
    """An empty tmpfs on /tmp; the trees in `keep` that lived below the old
    /tmp (build and source trees) stay reachable at their old paths."""
    tops = sorted({t for t in map(_top_below_tmp, keep) if t})
    old_tmp = os.open("/tmp", os.O_PATH | os.O_DIRECTORY)
    cwd = os.open(".", os.O_PATH | os.O_DIRECTORY)
    _mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777")
    for top in tops:
        os.mkdir("/tmp/" + top)
        os.fchdir(old_tmp)
        _mount(top, "/tmp/" + top, None, _MS_BIND | _MS_REC)
    os.fchdir(cwd)
    os.close(cwd)
    os.close(old_tmp)


def _writable_etc():
    layers = "/tmp/.etc-layers"
    os.mkdir(layers)
    # Overlay layers must not live on an overlay themselves, so a tmpfs.
    _mount("tmpfs", layers, "tmpfs", 0, "mode=0700")
    os.mkdir(layers + "/upper")
    os.mkdir(layers + "/work")
    _mount("overlay", "/etc", "overlay", 0,
           "lowerdir=/etc,upperdir=%s/upper,workdir=%s/work" % (layers, layers))
    _umount_detached(layers)
    os.rmdir(layers)
    os.makedirs("/etc/config", exist_ok=True)


def enter(keep=()):
    """Re-runs the calling script inside fresh namespaces (this call does not
    return in the original process) and there sets up the private /tmp and
    /etc. `keep`: paths below /tmp that must stay reachable."""
    if os.environ.get(_MARK) != "1":
        # A /proc of the new PID namespace: the leak checker of sanitized builds
        # reads its own threads there.
        cmd = ["unshare", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc"]
        if os.geteuid() != 0:
            cmd.append("--map-root-user")
        script = os.path.realpath(sys.argv[0])
        os.execvpe("unshare", cmd + [sys.executable, script] + sys.argv[1:],
                   dict(os.environ, **{_MARK: "1"}))
    _mount(None, "/", None, _MS_REC | _MS_PRIVATE)
    _private_tmp(list(keep) + [sys.argv[0], sys.executable, os.getcwd()])
    _writable_etc()
