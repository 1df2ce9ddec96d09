"""A forwarding proxy in front of the course server for the console's browser
test. The browser's requests pass through unchanged, except that the reply to
one chosen ranged read is held back, as a slow network would hold it, until the
test lets it go; the proxy notes whether the browser gave up on it meanwhile."""
import http.client
import http.server
import select
import socket
import threading

# Headers that belong to one connection, not to the request or reply.
HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "te", "trailer", "upgrade"}


class HoldingProxy:
    def __init__(self, upstream):
        self.upstream = upstream  # "127.0.0.1:port"
        self.changed = threading.Condition()
        self.hold_path, self.hold_first = None, None
        self.held = 0  # replies held back so far
        self.dropped = 0  # held replies whose request the browser abandoned
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                proxy.forward(self)

            do_HEAD = do_POST = do_PATCH = do_DELETE = do_OPTIONS = do_GET

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.release()
        self.server.shutdown()
        self.server.server_close()

    def hold(self, path, first):
        """Holds back replies to GET `path` with a range from byte `first`."""
        with self.changed:
            self.hold_path, self.hold_first = path, first

    def release(self):
        with self.changed:
            self.hold_path = None
            self.changed.notify_all()

    def counts(self):
        with self.changed:
            return self.held, self.dropped

    def held_back(self, handler):
        """Waits while the request is to be held; False when the browser abandoned it meanwhile."""
        with self.changed:
            wanted = handler.command == "GET" and handler.path == self.hold_path and \
                handler.headers.get("Range", "").startswith(f"bytes={self.hold_first}-")
            if not wanted:
                return True
            self.held += 1
            self.changed.notify_all()
            while self.hold_path is not None:
                if closed(handler.connection):
                    self.dropped += 1
                    self.changed.notify_all()
                    return False
                self.changed.wait(0.02)
            return True

    def forward(self, handler):
        length = int(handler.headers.get("Content-Length") or 0)
        body = handler.rfile.read(length) if length else None
        if not self.held_back(handler):
            handler.close_connection = True
            return
        headers = {k: v for k, v in handler.headers.items() if k.lower() not in HOP_BY_HOP}
        upstream = http.client.HTTPConnection(self.upstream, timeout=60)
        try:
            upstream.request(handler.command, handler.path, body=body, headers=headers)
            reply = upstream.getresponse()
            data = reply.read()
            handler.send_response_only(reply.status, reply.reason)
            # The body is passed on whole, so it goes with its length however it came.
            sized = handler.command != "HEAD" and reply.status not in (204, 304)
            for name, value in reply.getheaders():
                if name.lower() not in HOP_BY_HOP and not (sized and name.lower() == "content-length"):
                    handler.send_header(name, value)
            if sized:
                handler.send_header("Content-Length", str(len(data)))
            handler.end_headers()
            if handler.command != "HEAD":
                handler.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            handler.close_connection = True
        finally:
            upstream.close()


def closed(connection):
    """Whether the peer closed the connection (nothing more is expected from it while its reply waits)."""
    readable, _, _ = select.select([connection], [], [], 0)
    if not readable:
        return False
    try:
        return connection.recv(1, socket.MSG_PEEK) == b""
    except OSError:
        return True
