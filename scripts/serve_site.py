#!/usr/bin/env python3
"""Serves a folder of static files on 127.0.0.1 only: scripts/serve_site.py DIR [PORT]

PORT 0 (the default) takes a free port. Prints the page's address on a line of its own once it
listens, and stops on Ctrl-C or SIGTERM. The page loads WebAssembly, which browsers will not take
from file://, so it is served. A PORT that is no port, or one it cannot listen on, is said in one
line on standard error, with exit status 2.
"""
import functools
import http.server
import signal
import sys
from http import HTTPStatus

NAME = "serve_site.py"


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript"}

    def send_head(self):
        # A path the file system cannot take (a NUL in it, a lone surrogate from %ED%A0%80) names
        # no file here; the file system refuses it before anything has been sent.
        try:
            return super().send_head()
        except (ValueError, UnicodeError):
            self.send_error(HTTPStatus.NOT_FOUND)
            return None

    def end_headers(self):
        # Each run loads the programs as they were last built.
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass


class Server(http.server.ThreadingHTTPServer):
    # Stopping does not wait for requests still being answered: they are only files.
    block_on_close = False


def refuse(why, name=NAME):
    """Ends the server before it listens, with one line on standard error, as the command `name`."""
    print(f"{name}: {why}", file=sys.stderr)
    sys.exit(2)


def port_of(text, name=NAME):
    """The port a PORT argument names: decimal digits, 0 to 65535."""
    if not (text.isascii() and text.isdigit()) or int(text) > 65535:
        refuse(f"PORT is a number from 0 to 65535, not {text!r}", name)
    return int(text)


def serve(directory, port, name=NAME):
    """Serves the folder on 127.0.0.1:port until Ctrl-C or SIGTERM, its address printed once it
    listens; another command that serves a folder (realmode-web) calls this with its own name."""
    handler = functools.partial(Handler, directory=directory)
    try:
        server = Server(("127.0.0.1", port), handler)
    except OSError as e:
        refuse(f"cannot listen on 127.0.0.1:{port}: {e.strerror or e}", name)
    # SIGTERM ends the process by the kernel's own action, whatever its threads are doing: a
    # handler of Python's runs only when the main thread next runs Python, which a stop must not
    # wait for. (Set, not assumed, since an ignored SIGTERM is inherited.)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    # Ctrl-C stops it even where it was started with SIGINT ignored (in the background).
    signal.signal(signal.SIGINT, signal.default_int_handler)
    print(f"http://127.0.0.1:{server.server_address[1]}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


def main():
    if len(sys.argv) not in (2, 3):
        refuse("usage: " + __doc__.splitlines()[0].split(": ", 1)[1])
    serve(sys.argv[1], port_of(sys.argv[2]) if len(sys.argv) == 3 else 0)


if __name__ == "__main__":
    main()
