"""Starting and stopping lighttpd on a free port of 127.0.0.1."""
import os
import socket
import subprocess
import time

from mirrors import closed_port


def start(workdir, name, config):
    """Runs lighttpd with the configuration text config(port), written to
    workdir/name.conf; returns (process, port) once it accepts connections."""
    conf = os.path.join(workdir, name + ".conf")
    for _ in range(5):  # a port picked free may be taken before lighttpd binds it
        port = closed_port()
        with open(conf, "w") as f:
            f.write(config(port))
        proc = subprocess.Popen(["lighttpd", "-D", "-f", conf], stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and proc.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", port), 1).close()
                return proc, port
            except OSError:
                time.sleep(0.05)
        stop(proc)
    raise RuntimeError("lighttpd did not start with %s" % conf)


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
