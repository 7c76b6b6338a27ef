"""Mirror servers on 127.0.0.1 with request logs: a static file server and a
scripted one whose handler writes raw bytes, for faults."""
import http.server
import socket
import socketserver
import threading


class RequestLog:
    """Requests in arrival order, shared by any number of servers."""

    def __init__(self):
        self._entries = []
        self._cond = threading.Condition()

    def add(self, mirror, method, path, headers):
        with self._cond:
            self._entries.append((mirror, method, path, headers))
            self._cond.notify_all()

    def entries(self, mirror=None):
        """(mirror, method, path, headers) tuples, optionally of one mirror."""
        with self._cond:
            return [e for e in self._entries if mirror is None or e[0] == mirror]

    def paths(self, mirror=None):
        return [e[2] for e in self.entries(mirror)]


def closed_port():
    """A port on 127.0.0.1 that nothing listens on (for a dead mirror)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class _Server:
    def __init__(self, server, name):
        self.name = name
        self._server = server
        self._thread = threading.Thread(target=server.serve_forever, daemon=True)
        self._thread.start()

    @property
    def port(self):
        return self._server.server_address[1]

    def base(self, path=""):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class _QuietThreadingServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    # A probe hangs up right after the header: not an error of the mirror.
    def handle_error(self, request, client_address):
        pass


def static_mirror(root, log, name="static"):
    """Serves the files below `root`; GET and HEAD."""

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=root, **kwargs)

        def parse_request(self):
            ok = super().parse_request()
            if ok:
                log.add(name, self.command, self.path, dict(self.headers))
            return ok

        def log_message(self, *args):
            pass

    return _Server(_QuietThreadingServer(("127.0.0.1", 0), Handler), name)


class Request:
    def __init__(self, method, path, headers, conn):
        self.method, self.path, self.headers, self.conn = method, path, headers, conn

    def send(self, data):
        self.conn.sendall(data)

    def respond(self, status, body=b"", headers=(), length=True):
        """A whole response; `length` False leaves out Content-Length."""
        head = ["HTTP/1.1 %d X" % status, "Connection: close"]
        head += ["%s: %s" % h for h in headers]
        if length:
            head.append("Content-Length: %d" % len(body))
        self.send(("\r\n".join(head) + "\r\n\r\n").encode() + body)


def scripted_mirror(handler, log, name="scripted"):
    """Calls handler(Request) per connection; the connection is closed when
    the handler returns."""

    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = self.request.recv(4096)
                if not chunk:
                    return
                data += chunk
            lines = data.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
            method, path = lines[0].split(" ")[:2]
            headers = dict(l.split(": ", 1) for l in lines[1:] if ": " in l)
            log.add(name, method, path, headers)
            try:
                handler(Request(method, path, headers, self.request))
            except (BrokenPipeError, ConnectionResetError):
                pass

    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    return _Server(server, name)
