"""Tests of scripts/realmode-web, the command that opens the page, in an installed layout of its own.

Each case copies the command to PREFIX/bin and the server it runs to PREFIX/share/realmode, as the
package has them, beside a small page and site; a stand-in xdg-open on PATH writes down what it is
given. Run through CTest with Debian's Python; SOURCE_DIR names the tree.
"""

import http.client
import os
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
# Generous: only a failure waits that long.
WAIT_S = 20


class Installed(unittest.TestCase):
    """realmode-web and its server where the package puts them, with a page and a site."""

    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.prefix = scratch.name
        self.share = os.path.join(self.prefix, "share", "realmode")
        self.site = os.path.join(self.share, "site")
        os.makedirs(self.site)
        os.makedirs(os.path.join(self.prefix, "bin"))
        self.command = os.path.join(self.prefix, "bin", "realmode-web")
        shutil.copy(os.path.join(SOURCE, "scripts", "realmode-web"), self.command)
        shutil.copy(os.path.join(SOURCE, "scripts", "serve_site.py"), self.share)
        self.page = os.path.join(self.share, "realmode.html")
        self.write(self.page, "<p>the one file</p>\n")
        self.write(os.path.join(self.site, "index.html"), "<p>the site</p>\n")
        self.write(os.path.join(self.site, "a.wasm"), "\0asm\1\0\0\0")
        # The stand-in browser opener: its arguments, one a line, and the status it is told to give.
        self.tools = os.path.join(self.prefix, "tools")
        os.makedirs(self.tools)
        self.opened = os.path.join(self.prefix, "opened")
        opener = os.path.join(self.tools, "xdg-open")
        self.write(opener, f'#!/bin/sh\nprintf "%s\\n" "$@" > {self.opened}\nexit "${{OPENER_STATUS:-0}}"\n')
        os.chmod(opener, stat.S_IRWXU)

    def write(self, path, text):
        with open(path, "w") as f:
            f.write(text)

    def env(self, **more):
        # PATH: the stand-in alone, so that no real xdg-open is found (the command and the stand-in
        # name their interpreters by path).
        return {"PATH": self.tools, "LANG": "C.UTF-8", **more}

    def run_command(self, *args, **env):
        return subprocess.run([self.command, *args], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=WAIT_S, env=self.env(**env))


class Opening(Installed):
    """Without arguments: the one file handed to xdg-open, whose status is the command's."""

    def test_the_file_goes_to_xdg_open(self):
        for status in [0, 3]:
            with self.subTest(status=status):
                run = self.run_command(OPENER_STATUS=str(status))
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertEqual(run.stderr, "")
                with open(self.opened) as f:
                    self.assertEqual(f.read(), os.path.realpath(self.page) + "\n")

    def test_no_xdg_open(self):
        os.remove(os.path.join(self.tools, "xdg-open"))
        run = self.run_command()
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stdout, "")
        self.assertRegex(run.stderr, r"^realmode-web: cannot run xdg-open \(package xdg-utils\) to open "
                         + ".*/share/realmode/realmode.html: No such file or directory; .*--serve\n$")

    def test_no_page(self):
        os.remove(self.page)
        run = self.run_command()
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stderr, f"realmode-web: no page at {os.path.realpath(self.page)}\n")
        self.assertFalse(os.path.exists(self.opened), "xdg-open was run without a page")


class Refusals(Installed):
    """What it cannot do: one line on standard error and the status the man page gives, no
    traceback, and no browser opened."""

    def test_each_refusal(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            used = str(taken.getsockname()[1])
            usage = "realmode-web: usage: realmode-web [--serve [PORT]]\n"
            cases = [
                (["--bogus"], 2, usage),
                (["page.html"], 2, usage),
                (["--serve", "1", "2"], 2, usage),
                (["--help", "more"], 2, usage),
                (["--serve", "http"], 2, "realmode-web: PORT is a number from 0 to 65535, not 'http'\n"),
                (["--serve", "65536"], 2, "realmode-web: PORT is a number from 0 to 65535, not '65536'\n"),
                (["--serve", used], 2,
                 f"realmode-web: cannot listen on 127.0.0.1:{used}: Address already in use\n"),
            ]
            for args, status, err in cases:
                with self.subTest(args=args):
                    run = self.run_command(*args)
                    self.assertEqual((run.returncode, run.stdout, run.stderr), (status, "", err))
        self.assertFalse(os.path.exists(self.opened), "xdg-open was run")

    def test_no_site(self):
        shutil.rmtree(self.site)
        run = self.run_command("--serve")
        self.assertEqual((run.returncode, run.stdout), (1, ""))
        self.assertEqual(run.stderr, f"realmode-web: no site at {os.path.realpath(self.site)}\n")

    def test_help(self):
        run = self.run_command("--help")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(run.stdout.startswith("usage: realmode-web [--serve [PORT]]\n\n"), run.stdout)
        self.assertIn("xdg-open", run.stdout)


class Serving(Installed):
    """--serve: the site on 127.0.0.1, its address printed, until Ctrl-C; no browser opened and
    no byte code left in the package's folder."""

    def start(self, *port):
        server = subprocess.Popen([self.command, "--serve", *port], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                  env=self.env())
        self.addCleanup(lambda: server.poll() is not None or server.kill() or server.wait())
        self.addCleanup(server.stdout.close)
        self.addCleanup(server.stderr.close)
        return server, server.stdout.readline()

    def get(self, address, path):
        host, port = address.removeprefix("http://").rstrip("/").split(":")
        connection = http.client.HTTPConnection(host, int(port), timeout=WAIT_S)
        try:
            connection.request("GET", path)
            response = connection.getresponse()
            return response.status, response.getheader("Content-type"), response.read()
        finally:
            connection.close()

    def test_the_site_on_a_free_port_and_on_one_given(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            free = probe.getsockname()[1]
        # Ctrl-C ends it with status 0; SIGTERM by the signal's own action.
        for port, stop, status in [((), signal.SIGINT, 0), ((str(free),), signal.SIGTERM, -signal.SIGTERM)]:
            with self.subTest(port=port):
                server, line = self.start(*port)
                self.assertRegex(line, r"^http://127\.0\.0\.1:\d+/\n$",
                                 server.stderr.read() if not line else "")
                address = line.strip()
                if port:
                    self.assertEqual(address, f"http://127.0.0.1:{free}/")
                self.assertEqual(self.get(address, "/"), (200, "text/html", b"<p>the site</p>\n"))
                self.assertEqual(self.get(address, "/a.wasm")[:2], (200, "application/wasm"))
                self.assertEqual(self.get(address, "/realmode.html")[0], 404)  # the site alone
                server.send_signal(stop)
                self.assertEqual(server.wait(timeout=WAIT_S), status)
                self.assertEqual(server.stderr.read(), "")
        self.assertFalse(os.path.exists(self.opened), "xdg-open was run")
        self.assertEqual(sorted(os.listdir(self.share)), ["realmode.html", "serve_site.py", "site"])


if __name__ == "__main__":
    unittest.main()
