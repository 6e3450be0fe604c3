"""Tests of web/one_file.py, which writes the page as one file, on a small site of their own: the
file holds everything the page names (nothing left to fetch), its modules bundled run as they do
as ES modules (an import under another name, an import of an import), the inlined texts come back
byte for byte whatever they hold, and the forms it cannot bundle, a preload list that is not the
page's modules and text that would end its script element are refused. Debian's Python and node.

  ONE_FILE=web/one_file.py python3 -m unittest one_file_test
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

ONE_FILE = os.environ.get("ONE_FILE", os.path.join(os.path.dirname(__file__), "..", "..", "web", "one_file.py"))

INDEX = """<!DOCTYPE html>
<html><head>
<link rel="stylesheet" href="page.css">
<!-- The page's modules asked for at once rather than as each import is read. -->
<link rel="modulepreload" href="page.js">
<link rel="modulepreload" href="maths.js">
<link rel="modulepreload" href="words.js">
</head><body><a href="?run=x">x</a> <a href="?">list</a>
<script type="module" src="page.js"></script>
</body></html>
"""
MODULES = {
    "page.js": 'import { twice as double, words } from "./maths.js";\n'
               'import { word } from "./words.js";\n'
               "export const result = double(21) + words.length;\nexport function said() { return word; }\n",
    "maths.js": 'import { word } from "./words.js";\n'
                "export function twice(x) { return x * 2; }\nexport const words = [word];\n",
    "words.js": 'export const word = "kvadrat";\n',
}
# Texts that a script element could not hold as they stand.
MODULE_SCRIPT = 'var Module = {}; const s = "</script><!-- \\u2028"; // </SCRIPT>\n'
PROGRAM_LINE = "var realmodeProgramLine = () => 1;\n"
SYMBOLS = {"programs": {"x": [{"name": "x::a", "about": "a </script> in a comment"}]}}
WASM = b"\0asm\1\0\0\0"
FONT = b"wOF2 a font"


def site(folder, **changes):
    """The small site in `folder`, with `changes` ({name: text}) made to its files."""
    files = {"index.html": INDEX, "page.css": '@font-face { src: url("screen.woff2"); }\n', **MODULES,
             **changes}
    for name, text in files.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
    with open(os.path.join(folder, "screen.woff2"), "wb") as f:
        f.write(FONT)
    inputs = {"module.js": MODULE_SCRIPT, "program_line.js": PROGRAM_LINE, "symbols.json": json.dumps(SYMBOLS),
              "start.js": "globalThis.started = true;\n"}
    for name, text in inputs.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
    with open(os.path.join(folder, "module.wasm"), "wb") as f:
        f.write(WASM)


def write(folder):
    """one_file.py on the site in `folder`: its exit status, its standard error and the file."""
    out = os.path.join(folder, "out.html")
    done = subprocess.run([sys.executable, ONE_FILE, out, folder] +
                          [os.path.join(folder, n) for n in ["module.js", "module.wasm", "symbols.json",
                                                            "program_line.js", "start.js"]],
                          capture_output=True, text=True)
    if done.returncode != 0:
        return done.returncode, done.stderr, None
    with open(out, encoding="utf-8") as f:
        return done.returncode, done.stderr, f.read()


def scripts(html):
    """The texts of the file's script elements, in order: [(attributes, text)]."""
    return re.findall(r"<script([^>]*)>(.*?)</script>", html, re.S)


class TheFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        site(cls.scratch.name)
        status, err, cls.html = write(cls.scratch.name)
        assert status == 0, err

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_it_names_nothing_to_fetch(self):
        self.assertEqual(re.findall(r'(?:src|href)="(?!data:|\?)[^"]*"', self.html), [])
        self.assertNotIn("modulepreload", self.html)
        self.assertIn("data:font/woff2;base64,d09GMiBhIGZvbnQ=", self.html)

    def run_in_node(self, body):
        """Runs the file's scripts in node, in order, then `body`; what `body` printed."""
        program = "globalThis.document = {};\n" + "\n".join(
            "{\n" + text + "\n}" for _, text in scripts(self.html)) + "\n" + body
        return subprocess.run(["node", "-e", program], check=True, capture_output=True, text=True).stdout

    def test_its_modules_run_as_modules_do(self):
        out = self.run_in_node('const m = globalThis.realmodeOneFile.modules;\n'
                               'console.log(JSON.stringify([m["page.js"].result, m["page.js"].said(), '
                               'Object.keys(m), globalThis.started]));')
        self.assertEqual(json.loads(out), [43, "kvadrat", ["words.js", "maths.js", "page.js"], True])

    def test_the_inlined_texts_come_back_whole(self):
        out = self.run_in_node("const f = globalThis.realmodeOneFile;\n"
                               "console.log(JSON.stringify([f.wasm, f.moduleScript, f.programLineScript, f.symbols]));")
        wasm, module_script, program_line, symbols = json.loads(out)
        self.assertEqual([wasm, module_script, program_line, symbols],
                         ["AGFzbQEAAAA=", MODULE_SCRIPT, PROGRAM_LINE, SYMBOLS])
        # Each script element holds its own text to its end: none is cut short by what it holds.
        self.assertEqual(len(scripts(self.html)), 4)


class Refusals(unittest.TestCase):
    """What it cannot bundle faithfully, it refuses: exit status 1, the reason on standard error."""

    CASES = [
        ("a default export", {"words.js": "export default 3;\n"}, "words.js line 1: an export"),
        ("an import over two lines",
         {"maths.js": 'import {\n  word } from "./words.js";\nexport const words = [word];\nexport function twice() {}\n'},
         "maths.js line 1: an import"),
        ("a name its module does not export", {"words.js": 'export const other = 1;\n'},
         "maths.js imports word, which words.js does not export"),
        ("a module not preloaded", {"index.html": INDEX.replace('<link rel="modulepreload" href="words.js">\n', "")},
         "preloads maths.js, page.js; page.js imports maths.js, page.js, words.js"),
        ("the end of a script in a module", {"words.js": 'export const word = "</script>";\n'},
         "holds '</script'"),
        ("a file the page names that the file cannot hold",
         {"index.html": INDEX.replace("<body>", '<body><img src="logo.png">')}, 'still names src="logo.png"'),
    ]

    def test_each(self):
        for what, changes, said in self.CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                site(folder, **changes)
                status, err, _ = write(folder)
                self.assertEqual(status, 1, err)
                self.assertIn(said, err)
                self.assertFalse(os.path.exists(os.path.join(folder, "out.html")))


if __name__ == "__main__":
    unittest.main()
