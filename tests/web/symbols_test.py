"""The tables of the programs' variables that the web build writes (SITE/PROGRAM.symbols.json) against
another account of the same build: each program's module linked again from the same objects with
-g, whose DWARF gives every variable of the program's source its address (DW_OP_addr) and its type
its size, read with llvm-dwarfdump alone. The table must name each of them with that address, size
and type, and nothing else; a table made wrong on purpose must be refused.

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
    env = {**os.environ, "NODE_PATH": "/usr/share/nodejs"}
    subprocess.run(link, cwd=BUILD, check=True, env=env, stdout=subprocess.DEVNULL)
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
    """The byte size of the type at `offset`, through the names and qualifiers that have none."""
    for _ in range(16):
        text = subprocess.run([DWARFDUMP, f"--debug-info={offset:#x}", wasm], check=True,
                              capture_output=True, text=True).stdout
        (_, _, attrs), = dies(text.split(".debug_info contents:", 1)[1])
        if "DW_AT_byte_size" in attrs:
            return int(attrs["DW_AT_byte_size"], 0)
        offset = int(attrs["DW_AT_type"].split()[0], 16)
    raise AssertionError(f"no size for the type at {offset:#x} of {wasm}")


def variables_in(wasm, program):
    """The variables the DWARF of `wasm` gives a place in memory that a file of `program`'s
    folder declares: {(name, line): (address, size, type)}."""
    text = subprocess.run([DWARFDUMP, "--regex", "--name=.", wasm], check=True,
                          capture_output=True, text=True).stdout
    folder = os.path.join(SOURCE, program) + os.sep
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
            cls.dwarf[program] = variables_in(wasm, program)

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


if __name__ == "__main__":
    unittest.main()
