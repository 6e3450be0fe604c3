"""The tables of the programs' variables that the web build writes (SITE/PROGRAM.symbols.json) against
another account of the same build: each program's module linked again from the same objects with
-g, whose DWARF gives every variable of the program's source its address (DW_OP_addr) and its type
its size, read with llvm-dwarfdump alone. The table must name each of them with that address, size
and type, and nothing else; a table made wrong on purpose must be refused. And the build's tool
(web/symbols.py) on a small program of its own with a variable of each kind it reads.

  BUILD_DIR=build/web SITE_DIR=build/web/site SOURCE_DIR=. NINJA=ninja DWARFDUMP=llvm-dwarfdump \
    python3 -m unittest symbols_test
"""

import copy
import json
import os
import re
import shlex
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("BUILD_DIR", "build/web")
SITE = os.environ.get("SITE_DIR", os.path.join(BUILD, "site"))
SOURCE = os.path.realpath(os.environ.get("SOURCE_DIR", "."))
NINJA = os.environ.get("NINJA", "ninja")
DWARFDUMP = os.environ.get("DWARFDUMP", "llvm-dwarfdump")
EMXX = os.environ.get("EMXX", "em++")
PYTHON = os.environ.get("PYTHON", "/usr/bin/python3")
# emscripten's own tools need Debian's node modules (acorn).
EM_ENV = {**os.environ, "NODE_PATH": "/usr/share/nodejs"}


def programs():
    with open(os.path.join(SOURCE, "programs.txt")) as f:
        return [line.strip() for line in f if line.strip()]


def link_again_with_g(program, folder):
    """The program's module linked as the build links it, from the same objects, with -g and
    into `folder`: the path of its .wasm."""
    commands = subprocess.run([NINJA, "-C", BUILD, "-t", "commands", program], check=True,
                              capture_output=True, text=True).stdout.splitlines()
    words = shlex.split(commands[-1])
    # The link is one of the commands ninja chains with &&; its launcher stands before em++.
    steps = [[]]
    for word in words:
        if word == "&&":
            steps.append([])
        else:
            steps[-1].append(word)
    link = next(s for s in steps if any(os.path.basename(w) == "em++" for w in s))
    link = link[next(i for i, w in enumerate(link) if os.path.basename(w) == "em++"):]
    out = link.index("-o") + 1
    link[out] = os.path.join(folder, program + ".js")
    link = [w for w in link if w != "-Wl,--print-map"] + ["-g"]
    subprocess.run(link, cwd=BUILD, check=True, env=EM_ENV, stdout=subprocess.DEVNULL)
    return os.path.join(folder, program + ".wasm")


def dies(text):
    """llvm-dwarfdump's DIEs printed one by one: [(offset, tag, {attribute: value})]."""
    found = []
    for block in re.split(r"\n(?=0x[0-9a-f]+: )", text):
        m = re.match(r"0x([0-9a-f]+): +(DW_TAG_\w+)", block)
        if m:
            attrs = dict(re.findall(r"^\s+(DW_AT_\w+)\t\((.*)\)$", block, re.M))
            found.append((int(m.group(1), 16), m.group(2), attrs))
    return found


def size_of(wasm, offset):
    """The byte size of the type at `offset`, through the names and qualifiers that have none; an
    array's, its element's times the counts of its subranges."""
    times = 1
    for _ in range(16):
        text = subprocess.run([DWARFDUMP, f"--debug-info={offset:#x}", "--show-children", wasm],
                              check=True, capture_output=True, text=True).stdout
        (_, tag, attrs), *children = dies(text.split(".debug_info contents:", 1)[1])
        if "DW_AT_byte_size" in attrs:
            return times * int(attrs["DW_AT_byte_size"], 0)
        if tag == "DW_TAG_array_type":
            for _, child_tag, child in children:
                if child_tag == "DW_TAG_subrange_type":
                    times *= int(child.get("DW_AT_count", "0"), 0)
        offset = int(attrs["DW_AT_type"].split()[0], 16)
    raise AssertionError(f"no size for the type at {offset:#x} of {wasm}")


def variables_in(wasm, folder):
    """The variables the DWARF of `wasm` gives a place in memory that a file of `folder`
    declares: {(name, line): (address, size, type)}."""
    text = subprocess.run([DWARFDUMP, "--regex", "--name=.", wasm], check=True,
                          capture_output=True, text=True).stdout
    folder = os.path.realpath(folder) + os.sep
    found = {}
    for _, tag, attrs in dies(text):
        where = re.fullmatch(r"DW_OP_addr (0x[0-9a-f]+)", attrs.get("DW_AT_location", ""))
        if (tag != "DW_TAG_variable" or not where or
                not os.path.realpath(attrs.get("DW_AT_decl_file", '""')[1:-1]).startswith(folder)):
            continue
        ref, type_name = re.fullmatch(r'(0x[0-9a-f]+) "(.*)"', attrs["DW_AT_type"]).groups()
        key = (attrs["DW_AT_name"][1:-1], int(attrs["DW_AT_decl_line"]))
        found[key] = (int(where.group(1), 16), size_of(wasm, int(ref, 16)), type_name)
    return found


def faults(table, program, dwarf):
    """What the table says of `program` that the DWARF does not, a line each."""
    listed = table.get("programs", {}).get(program)
    if not isinstance(listed, list):
        return [f"the table lists no {program}"]
    said = []
    named = {}
    for v in listed:
        key = (v["name"].rsplit("::", 1)[-1], v["line"])
        named[key] = v
        if key not in dwarf:
            said.append(f"{v['name']} (line {v['line']}) is no variable of {program} in the DWARF")
            continue
        address, size, type_name = dwarf[key]
        if (v["address"], v["size"], v["type"]) != (address, size, type_name):
            said.append(f"{v['name']}: the table says {v['size']} bytes at {v['address']:#x}, "
                        f"{v['type']}; the DWARF {size} at {address:#x}, {type_name}")
    said += [f"{name} (line {line}) is missing" for name, line in dwarf if (name, line) not in named]
    return said


class TheTablesNameWhatTheDwarfDoes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.tables, cls.dwarf = {}, {}
        for program in programs():
            with open(os.path.join(SITE, program + ".symbols.json")) as f:
                cls.tables[program] = json.load(f)
            wasm = link_again_with_g(program, cls.folder.name)
            cls.dwarf[program] = variables_in(wasm, os.path.join(SOURCE, program))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_each_program_s_table(self):
        for program in programs():
            with self.subTest(program=program):
                self.assertEqual(faults(self.tables[program], program, self.dwarf[program]), [])

    def test_washcycle_s_four(self):
        # The program the page's tests watch: its four, whatever their addresses.
        names = [v["name"] for v in self.tables["washcycle"]["programs"]["washcycle"]]
        self.assertEqual(names, ["washcycle::time", "washcycle::stop", "washcycle::halt", "washcycle::old"])
        self.assertEqual(sorted(n for n, _ in self.dwarf["washcycle"]), ["halt", "old", "stop", "time"])

    def test_a_table_made_wrong_is_refused(self):
        def moved(v):
            v["address"] += 2

        def widened(v):
            v["size"] *= 2

        def retyped(v):
            v["type"] = "short"

        def renamed(v):
            v["name"] += "x"

        wrongs = [moved, widened, retyped, renamed]
        for program, table in self.tables.items():
            for at in range(len(table["programs"][program])):
                for wrong in wrongs:
                    with self.subTest(program=program, variable=at, wrong=wrong.__name__):
                        bad = copy.deepcopy(table)
                        wrong(bad["programs"][program][at])
                        self.assertNotEqual(faults(bad, program, self.dwarf[program]), [])
                with self.subTest(program=program, variable=at, wrong="dropped"):
                    bad = copy.deepcopy(table)
                    del bad["programs"][program][at]
                    self.assertNotEqual(faults(bad, program, self.dwarf[program]), [])
            with self.subTest(program=program, wrong="one more"):
                bad = copy.deepcopy(table)
                bad["programs"][program].append({"name": "x", "line": 1, "address": 0, "size": 1,
                                                 "type": "char"})
                self.assertNotEqual(faults(bad, program, self.dwarf[program]), [])
            with self.subTest(program=program, wrong="no program"):
                self.assertNotEqual(faults({"programs": {}}, program, self.dwarf[program]), [])


class TheOneModuleSTableNamesWhatItsDwarfDoes(unittest.TestCase):
    """The page as one file runs the four programs in one module, realmode: its table (in the web
    build's folder, which one_file.py inlines) against the DWARF of that module linked again."""

    def test_each_program_of_the_one_module(self):
        with open(os.path.join(BUILD, "web", "realmode.symbols.json")) as f:
            table = json.load(f)
        self.assertEqual(sorted(table["programs"]), sorted(programs()))
        with tempfile.TemporaryDirectory() as folder:
            wasm = link_again_with_g("realmode", folder)
            for program in programs():
                with self.subTest(program=program):
                    dwarf = variables_in(wasm, os.path.join(SOURCE, program))
                    self.assertEqual(faults(table, program, dwarf), [])
                    if program == "washcycle":
                        self.assertEqual(sorted(n for n, _ in dwarf), ["halt", "old", "stop", "time"])


# A program with a file-scope variable of each kind the tool reads, and some it must leave out: a
# function's static, a variable of a header, a constant folded away (no place in memory), a
# class's static member (the class's own, defined outside it).
FIXTURE_HEADER = """#pragma once
inline int in_header = 3;
"""
FIXTURE = """#include <atomic>
#include <cstdint>

#include "fixture.h"

namespace prog {

// A count that goes
// below zero.
std::atomic<int16_t> count{-5};
unsigned char letter = 'f';
uint8_t small = 200;  // a small number
enum class Mode : uint8_t { off, on };
Mode mode = Mode::on;
int16_t row[3] = {1, -2, 3};
struct Pair {
  uint16_t segment;
  uint16_t offset;
};
Pair far{0xF000, 0xFF53};
bool flag = true;
namespace {
int hidden = 7;
}
static const long folded = 9;

struct Tally {
  static int total;
};
int Tally::total = 4;

}  // namespace prog

int top = 1;

int main(int argc, char**) {
  static int inner = 0;
  inner += argc;
  prog::hidden += argc;
  prog::count = static_cast<int16_t>(prog::count + argc);
  volatile long sink = prog::letter + prog::small + static_cast<int>(prog::mode) + prog::row[argc] +
                       prog::far.offset + prog::flag + prog::hidden + prog::folded + top + inner +
                       in_header + prog::Tally::total;
  (void)sink;
  return 0;
}
"""
U16 = {"kind": "unsigned", "size": 2}
# name, type, shape, the comment above it
EXPECTED = [
    ("prog::count", "std::__2::atomic<short>", {"kind": "signed", "size": 2},
     "A count that goes below zero."),
    ("prog::letter", "unsigned char", {"kind": "char", "size": 1, "signed": False}, ""),
    ("prog::small", "uint8_t", {"kind": "unsigned", "size": 1}, "a small number"),
    ("prog::mode", "prog::Mode",
     {"kind": "enum", "size": 1, "signed": False, "names": {"0": "off", "1": "on"}}, ""),
    ("prog::row", "int16_t[3]",
     {"kind": "array", "size": 6, "count": 3, "element": {"kind": "signed", "size": 2}}, ""),
    ("prog::far", "prog::Pair", {"kind": "struct", "size": 4, "fields": [
        {"name": "segment", "offset": 0, "shape": U16}, {"name": "offset", "offset": 2, "shape": U16}]},
     ""),
    ("prog::flag", "bool", {"kind": "boolean", "size": 1}, ""),
    ("prog::(anonymous namespace)::hidden", "int", {"kind": "signed", "size": 4}, ""),
    ("top", "int", {"kind": "signed", "size": 4}, ""),
]


class TheToolReadsEachKind(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        at = cls.folder.name
        for name, text in (("fixture.h", FIXTURE_HEADER), ("fixture.cpp", FIXTURE)):
            with open(os.path.join(at, name), "w") as f:
                f.write(text)
        obj = os.path.join(at, "fixture.o")
        subprocess.run([EMXX, "-std=c++20", "-O2", "-g", "-c", "fixture.cpp", "-o", obj], cwd=at,
                       check=True, env=EM_ENV)
        with open(os.path.join(at, "fixture.map"), "w") as out:
            subprocess.run([EMXX, "-O2", obj, "-o", "fixture.js", "-Wl,--print-map"], cwd=at,
                           check=True, env=EM_ENV, stdout=out)
        tool = os.path.join(SOURCE, "web", "symbols.py")
        subprocess.run([PYTHON, tool, "fixture.map", DWARFDUMP, "fixture.json", "--program", "prog",
                        obj], cwd=at, check=True)
        with open(os.path.join(at, "fixture.json")) as f:
            cls.table = json.load(f)
        subprocess.run([EMXX, "-O2", obj, "-o", "debug.js", "-g"], cwd=at, check=True, env=EM_ENV)
        cls.dwarf = variables_in(os.path.join(at, "debug.wasm"), at)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_each_kind(self):
        listed = self.table["programs"]["prog"]
        self.assertEqual([v["name"] for v in listed], [name for name, *_ in EXPECTED])
        for v, (name, type_name, shape, about) in zip(listed, EXPECTED):
            with self.subTest(variable=name):
                self.assertEqual((v["type"], v["shape"], v["about"], v["file"]),
                                 (type_name, shape, about, "fixture.cpp"))

    def test_where_the_dwarf_puts_them(self):
        # Those left out are no variables of the source in memory: the DWARF has only the header's
        # and the function's static besides.
        extra = {name for name, _ in self.dwarf} - {v["name"].rsplit("::", 1)[-1]
                                                     for v in self.table["programs"]["prog"]}
        self.assertEqual(extra, {"inner", "in_header"})
        dwarf = {key: value for key, value in self.dwarf.items() if key[0] not in extra}
        self.assertEqual(faults(self.table, "prog", dwarf), [])


if __name__ == "__main__":
    unittest.main()
