"""Tests of scripts/serve_site.py, the page's server, on a folder of its own.

Run through CTest, with Debian's Python and its standard library alone; SERVE_SCRIPT names the
server. Each case starts the server as `./run web` does.
"""

import http.client
import os
import socket
import subprocess
import sys
import tempfile
import unittest

SERVE = os.environ.get("SERVE_SCRIPT", os.path.join(os.path.dirname(__file__), "..", "..", "scripts",
                                                    "serve_site.py"))
# Generous: only a failure waits that long.
WAIT_S = 20


def serve(folder, *port):
    return subprocess.Popen([sys.executable, SERVE, folder, *port], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


class Folder(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.folder = scratch.name
        with open(os.path.join(self.folder, "index.html"), "w") as f:
            f.write("<p>the page</p>\n")
        with open(os.path.join(self.folder, "a.wasm"), "wb") as f:
            f.write(b"\0asm\1\0\0\0")


class Refusals(Folder):
    """A PORT that is no port, and one in use: one line on standard error and exit status 2, no
    traceback."""

    def refused(self, *args):
        run = subprocess.run([sys.executable, SERVE, self.folder, *args], stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=WAIT_S)
        return run.returncode, run.stdout, run.stderr

    def test_a_port_that_is_no_port(self):
        for port in ["abc", "-1", "99999", "65536", "", "8o", " 80", "+80", "1e3"]:
            with self.subTest(port=port):
                status, out, err = self.refused(port)
                self.assertEqual(status, 2, err)
                self.assertEqual(out, "")
                self.assertEqual(err, f"serve_site.py: PORT is a number from 0 to 65535, not {port!r}\n")

    def test_a_port_in_use(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            status, out, err = self.refused(str(port))
        self.assertEqual(status, 2, err)
        self.assertEqual(out, "")
        self.assertEqual(err, f"serve_site.py: cannot listen on 127.0.0.1:{port}: Address already in use\n")

    def test_no_folder_or_too_many_words(self):
        for args in [[], [self.folder, "0", "more"]]:
            with self.subTest(args=args):
                run = subprocess.run([sys.executable, SERVE, *args], stdin=subprocess.DEVNULL,
                                     capture_output=True, text=True, timeout=WAIT_S)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertEqual(run.stderr, "serve_site.py: usage: scripts/serve_site.py DIR [PORT]\n")


class Serving(Folder):
    """The folder's files, and an answer for every path, also those no file system can name."""

    def setUp(self):
        super().setUp()
        self.server = serve(self.folder, "0")
        self.addCleanup(self.stop)
        self.address = self.server.stdout.readline().strip()
        self.assertRegex(self.address, r"^http://127\.0\.0\.1:\d+/$")
        self.port = int(self.address.rsplit(":", 1)[1].rstrip("/"))

    def stop(self):
        self.server.terminate()
        self.server.wait(WAIT_S)
        self.server.stdout.close()
        self.server.stderr.close()

    def get(self, path):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=WAIT_S)
        try:
            connection.request("GET", path)
            answer = connection.getresponse()
            return answer.status, dict(answer.getheaders()), answer.read()
        finally:
            connection.close()

    def test_the_files(self):
        status, headers, body = self.get("/")
        self.assertEqual((status, body), (200, b"<p>the page</p>\n"))
        self.assertEqual(headers["Cache-Control"], "no-store")
        status, headers, _ = self.get("/a.wasm")
        self.assertEqual((status, headers["Content-type"]), (200, "application/wasm"))
        self.assertEqual(self.get("/none.js")[0], 404)

    def test_paths_no_file_system_names(self):
        for path in ["/index.html%00.js", "/%00", "/%00/", "/..%00/", "/%ED%A0%80", "/a%00.wasm"]:
            with self.subTest(path=path):
                self.assertEqual(self.get(path)[0], 404)
        # The server goes on, and said nothing.
        self.assertEqual(self.get("/")[0], 200)
        self.assertIsNone(self.server.poll())
        self.server.terminate()
        self.server.wait(WAIT_S)
        self.assertEqual(self.server.stderr.read(), "")


if __name__ == "__main__":
    unittest.main()
