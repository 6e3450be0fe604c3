"""The programs are listed once, in programs.txt: no other file of the tree holds a copy of the list.

A copy is every name of the list close together, in any order: at most a few words apart, across
lines too, as in `foreach(program washcycle tickrace ...)` or `"$root"/usr/bin/{washcycle,...}`.
The documents, the man pages and the golden files name the programs for their own reasons, and
code that does one thing for each program by its name holds no list of them.

  SOURCE_DIR=. python3 -m unittest program_list_test   (SOURCE_DIR: the tree; this checkout by default)
"""

import os
import pathlib
import re
import tempfile
import unittest

# Other words that may stand between two names of a copy: `$<TARGET_FILE:washcycle>
# $<TARGET_FILE:tickrace>` has one, `build/washcycle/washcycle build/tickrace/...` two,
# `{"washcycle", washcycle}, {"tickrace", ...}` none. In HTML the tags are no words: a copy there is
# the names as the page shows them.
GAP = 2

# Where the names stand for their own reasons, by path from the root (a folder ends in "/").
ALLOWED = (
    "programs.txt",  # the list itself
    "man/",  # each page names its program, and realmode(7) all four
    "docs/",
    "README.md",
    "bench/performance.md.in",  # docs/performance.md before its figures
    "tests/vm/cases/",  # the golden transcripts and their scripts
    "tests/tools/traces/",  # the trace reader's fixtures
    "tests/tools/package_smoke.cpp",  # a check for each program by its name; an unknown one fails
)

# Files that still copy the list until they take it from programs.txt. Each must still hold a
# copy: one that no longer does is to be taken out of here.
PENDING = ()

# Folders that are no part of the tree as a clone has it.
SKIPPED_DIRS = {".git", "build", "node_modules"}

WORD = re.compile(r"[A-Za-z0-9_]+")
TAG = re.compile(r"<[^>]*>")


def programs_of(root):
    """The names programs.txt lists, one a line."""
    return [line for line in (root / "programs.txt").read_text().splitlines() if line]


def copies_in(text, programs):
    """The lines (from 1) at which a copy of the list begins in `text`."""
    wanted = set(programs)
    found = []
    run = set()  # the names of the run of names so far
    start = None  # where that run began
    since = GAP + 1  # words since its last name
    for match in WORD.finditer(text):
        word = match.group()
        if word in wanted:
            if since > GAP:
                run, start = set(), match.start()
            run.add(word)
            since = 0
            if run == wanted:
                found.append(text.count("\n", 0, start) + 1)
                run, since = set(), GAP + 1
        else:
            since += 1
    return found


def tree_files(root):
    """Every file of the tree by its path from the root, without what a build or git leaves."""
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not d.startswith("obj-"))
        for name in sorted(files):
            yield (pathlib.Path(folder) / name).relative_to(root).as_posix()


def allowed(path, allowances):
    return any(path == a or (a.endswith("/") and path.startswith(a)) for a in allowances)


def copies_in_file(root, path, programs):
    """The lines at which a copy of the list begins in the file at `path` from `root`."""
    try:
        text = (root / path).read_text(encoding="utf-8")
    except UnicodeDecodeError:
        return []  # a binary file: a font, a picture
    if path.endswith(".html"):
        text = TAG.sub(lambda tag: "\n" * tag.group().count("\n"), text)  # its lines kept
    return copies_in(text, programs)


def copies(root, allowances=ALLOWED):
    """Each copy of the list under `root` outside the allowed paths, as "PATH:LINE"."""
    programs = programs_of(root)
    found = []
    for path in tree_files(root):
        if not allowed(path, allowances):
            found += [f"{path}:{line}" for line in copies_in_file(root, path, programs)]
    return found


class CopiesTest(unittest.TestCase):
    """What the check finds in small trees of its own, whose programs are alpha to delta."""

    def tree(self, files, programs=("alpha", "beta", "gamma", "delta")):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        root = pathlib.Path(folder.name)
        (root / "programs.txt").write_text("".join(p + "\n" for p in programs))
        for path, text in files.items():
            (root / path).parent.mkdir(parents=True, exist_ok=True)
            (root / path).write_text(text)
        return root

    def test_a_copy_is_found_by_its_file_and_line(self):
        cases = [
            ("one line", "x\nforeach(program alpha beta gamma delta)\n", 2),
            ("another order", "set(p delta gamma alpha beta)\n", 1),
            ("one a line", "list=(\n  alpha\n  beta\n  gamma\n  delta\n)\n", 2),
            ("quoted", 'const p = ["alpha", "beta", "gamma", "delta"];\n', 1),
            ("as paths", "x $<TARGET_FILE:alpha> $<TARGET_FILE:beta>\n"
                         "  $<TARGET_FILE:gamma> $<TARGET_FILE:delta>\n", 1),
            ("in a pattern", "case $p in alpha/* | beta/* | gamma/* | delta/*) ;;\n", 1),
            ("in braces", '"$root"/usr/bin/{alpha,beta,gamma,delta}\n', 1),
            ("as a page shows them", '<p>\n<b class="x y z">alpha</b> <b class="x y z">beta</b>\n'
                                     '<b class="x y z">gamma</b> <b class="x y z">delta</b></p>\n', 2),
        ]
        for what, text, line in cases:
            with self.subTest(what):
                path = "web/a.html" if text.startswith("<") else "scripts/some.sh"
                self.assertEqual(copies(self.tree({path: text})), [f"{path}:{line}"])

    def test_names_apart_or_short_of_the_list_are_no_copy(self):
        cases = [
            ("three of four", "for p in alpha beta gamma; do\n"),
            ("one thing for each program",
             "run alpha 'type 100'\nexpect konec at the end of it all\n"
             "run beta 'key 3 a' 32768\nexpect its count and the key unread\n"
             "run gamma 'key 0 a'\nexpect mode 3 and the digits shown\nrun delta 'key 0 a'\n"),
            ("a name within another", "alphas beta_x gamma2 delta_bin\n"),
            ("names among other words", "run([delta, alpha, alphaBreak, stopped, betaBreak, gamma, again,\n"
                                        "  files, hidden, beta, betaKept])\n"),
        ]
        for what, text in cases:
            with self.subTest(what):
                self.assertEqual(copies(self.tree({"scripts/some.sh": text})), [])

    def test_the_documents_man_pages_and_goldens_may_name_them(self):
        text = "alpha, beta, gamma and delta\n"
        files = {path: text for path in ("man/realmode.7.in", "docs/a.md", "README.md",
                                         "tests/vm/cases/delta/a.transcript")}
        files["build/default/CMakeCache.txt"] = text  # what a build leaves
        files["src/.git/config"] = text
        self.assertEqual(copies(self.tree(files)), [])

    def test_the_list_is_the_one_programs_txt_holds(self):
        root = self.tree({"a.sh": "for p in one two; do\n", "b.sh": "alpha beta gamma delta\n"},
                         programs=("one", "two"))
        self.assertEqual(copies(root), ["a.sh:1"])

    def test_every_copy_is_named(self):
        root = self.tree({"a.sh": "alpha beta gamma delta\n\n\n\n\n\n"
                                  "delta gamma beta alpha\n"})
        self.assertEqual(copies(root), ["a.sh:1", "a.sh:7"])


class TreeTest(unittest.TestCase):
    """The tree itself."""

    root = pathlib.Path(os.environ.get("SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))

    def test_no_file_copies_the_list_of_programs(self):
        found = copies(self.root, ALLOWED + PENDING)
        self.assertEqual(found, [], "these copy the list of programs; take it from programs.txt "
                                    "(CMake: REALMODE_PROGRAMS; the page: programs.js)")

    def test_each_pending_file_still_copies_it(self):
        for path in PENDING:
            with self.subTest(path):
                self.assertNotEqual(copies_in_file(self.root, path, programs_of(self.root)), [],
                                    f"{path} no longer copies the list: take it out of PENDING")


if __name__ == "__main__":
    unittest.main()
