#!/usr/bin/env python3
"""Writes the table of a linked module's file-scope variables, which the page reads them by:

  symbols.py MAP DWARFDUMP OUT --program NAME OBJECT... [--program NAME OBJECT...]

MAP is the module's link map (wasm-ld's --print-map, the link's standard output); each --program
names a program the module holds and the objects of its own sources, compiled with -g. Run in the
folder the link ran in, which the map's paths are relative to.

Where each variable is and how wide comes from the map, the linker's own account of the module the
page loads; what it is (its type) comes from the DWARF of the program's objects, read with
llvm-dwarfdump (DWARFDUMP), since the map gives a size but not whether two bytes are a signed count
or a pair of characters. A program's file-scope variables are those its source file declares
outside every function and type, with a place in memory. Each is named as C++ names it
(`washcycle::time`), in the order of its source, with the comment written above it there.

OUT: {"programs": {NAME: [{"name", "address", "size", "type", "shape", "file", "line", "about"}]}}.
A shape says how to read the bytes: {"kind": "signed"|"unsigned"|"char"|"boolean"|"float"|
"pointer"|"bytes", "size"}, a char's "signed"; {"kind": "enum", "size", "signed", "names"};
{"kind": "struct", "size", "fields": [{"name", "offset", "shape"}]}; {"kind": "array", "size",
"count", "element"}. A type that only wraps another as wide (std::atomic) is read as that one.
"""
import json
import os
import re
import subprocess
import sys

NAME = "symbols.py"

# The map: three columns of eight (address, offset, size), then the name indented by depth: an
# output section, an input section ("object:(section)"), a symbol.
MAP_LINE = re.compile(r"^(.{8}) (.{8}) (.{8}) (.*)$")
# llvm-dwarfdump's text: a DIE's offset and tag, indented two spaces a level, then its attributes
# one a line, a value in parentheses. A value over several lines (ranges, location lists) is left.
DIE_LINE = re.compile(r"^0x([0-9a-f]+):( +)(DW_TAG_\w+|NULL)")
ATTRIBUTE_LINE = re.compile(r"^\s+(DW_AT_\w+)\t\((.*)\)$")
REFERENCE = re.compile(r'^0x([0-9a-f]+)(?: "(.*)")?$')

# Types that are another type under a further name or qualifier.
ALIASES = {"DW_TAG_typedef", "DW_TAG_const_type", "DW_TAG_volatile_type", "DW_TAG_atomic_type",
           "DW_TAG_restrict_type"}
STRUCTURES = {"DW_TAG_structure_type", "DW_TAG_class_type", "DW_TAG_union_type"}
ENCODINGS = {
    "DW_ATE_signed": ("signed", None), "DW_ATE_unsigned": ("unsigned", None),
    "DW_ATE_signed_char": ("char", True), "DW_ATE_unsigned_char": ("char", False),
    "DW_ATE_UTF": ("char", False), "DW_ATE_boolean": ("boolean", None),
    "DW_ATE_float": ("float", None),
}
# The names <cstdint> gives a character type to use it as a small number.
NUMBER_TYPEDEFS = {"int8_t": "signed", "uint8_t": "unsigned"}
POINTER_SIZE = 4  # wasm32


class Fault(Exception):
    pass


def read_map(path):
    """The data symbols of the map: {(object, name): (address, size)}, the object as the link
    named it, resolved from here."""
    symbols = {}
    out = obj = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = MAP_LINE.match(line.rstrip("\n"))
            if not m or m.group(1).strip() == "Addr":
                continue
            rest = m.group(4)
            depth = (len(rest) - len(rest.lstrip(" "))) // 8
            text = rest.strip()
            if depth == 0:
                out, obj = text, None
            elif depth == 1:
                obj = os.path.realpath(text.rsplit(":(", 1)[0]) if ":(" in text else None
            elif depth == 2 and obj and out and out.startswith(".") and m.group(1).strip() != "-":
                symbols[(obj, text)] = (int(m.group(1), 16), int(m.group(3), 16))
    if not symbols:
        raise Fault(f"{path}: no data symbols: is it a map that wasm-ld printed?")
    return symbols


def parse_value(text):
    """An attribute's value: a string, a reference {offset, name}, a number, or the text as it
    stands (DW_ATE_signed, true, DW_OP_addr 0x0)."""
    if len(text) >= 2 and text[0] == '"' and text[-1] == '"':
        return text[1:-1]
    m = REFERENCE.match(text)
    if m and m.group(2) is not None:
        return {"ref": int(m.group(1), 16), "name": m.group(2)}
    if re.fullmatch(r"-?\d+|0x[0-9a-f]+", text):
        return int(text, 0)
    return text


def read_dwarf(dwarfdump, obj):
    """The DIEs of an object's .debug_info: {offset: {"tag", "attrs", "children", "parent"}}, and
    the offsets of its compile units."""
    run = subprocess.run([dwarfdump, "--debug-info", obj], capture_output=True, text=True)
    if run.returncode != 0:
        raise Fault(f"{dwarfdump} --debug-info {obj}: {run.stderr.strip()}")
    dies, units, stack, current = {}, [], [], None
    for line in run.stdout.splitlines():
        m = DIE_LINE.match(line)
        if m:
            depth = (len(m.group(2)) - 1) // 2
            del stack[depth:]
            current = None
            if m.group(3) == "NULL":
                continue
            offset = int(m.group(1), 16)
            parent = stack[-1] if stack else None
            current = {"tag": m.group(3), "attrs": {}, "children": [], "parent": parent}
            dies[offset] = current
            if parent is None:
                units.append(offset)
            else:
                dies[parent]["children"].append(offset)
            stack.append(offset)
            continue
        m = ATTRIBUTE_LINE.match(line)
        if m and current is not None:
            current["attrs"][m.group(1)] = parse_value(m.group(2))
    if not units:
        raise Fault(f"{obj}: no DWARF: is it compiled with -g?")
    return dies, units


def scope_name(dies, offset):
    """The C++ prefix of what the DIE at `offset` declares: its namespaces, outermost first, or
    None where it stands inside a function or a type."""
    parts = []
    at = dies[offset]["parent"]
    while at is not None and dies[at]["tag"] != "DW_TAG_compile_unit":
        die = dies[at]
        if die["tag"] != "DW_TAG_namespace":
            return None
        parts.append(die["attrs"].get("DW_AT_name", "(anonymous namespace)"))
        at = die["parent"]
    return "".join(p + "::" for p in reversed(parts))


def shape_of(dies, ref, number=None):
    """How to read a value of the type at DIE `ref`, as the module docstring says. `number`: the
    kind a <cstdint> name on the way gives a character type."""
    die = dies[ref]
    tag, attrs = die["tag"], die["attrs"]
    if tag in ALIASES:
        if tag == "DW_TAG_typedef":
            number = number or NUMBER_TYPEDEFS.get(attrs.get("DW_AT_name"))
        inner = attrs.get("DW_AT_type")
        return shape_of(dies, inner["ref"], number) if inner else {"kind": "bytes", "size": 0}
    size = attrs.get("DW_AT_byte_size")
    if tag == "DW_TAG_base_type":
        kind, signed = ENCODINGS.get(attrs.get("DW_AT_encoding"), ("bytes", None))
        if kind == "char" and number:
            return {"kind": number, "size": size}
        return {"kind": kind, "size": size, **({"signed": signed} if signed is not None else {})}
    if tag in ("DW_TAG_pointer_type", "DW_TAG_reference_type", "DW_TAG_rvalue_reference_type"):
        return {"kind": "pointer", "size": size or POINTER_SIZE}
    if tag == "DW_TAG_enumeration_type":
        underlying = shape_of(dies, attrs["DW_AT_type"]["ref"]) if "DW_AT_type" in attrs else {}
        names = {str(dies[c]["attrs"]["DW_AT_const_value"]): dies[c]["attrs"].get("DW_AT_name", "")
                 for c in die["children"] if dies[c]["tag"] == "DW_TAG_enumerator"}
        return {"kind": "enum", "size": size, "signed": underlying.get("kind") == "signed",
                "names": names}
    if tag in STRUCTURES and size is not None:
        fields = []
        for c in die["children"]:
            part = dies[c]
            a = part["attrs"]
            if part["tag"] not in ("DW_TAG_member", "DW_TAG_inheritance") or a.get("DW_AT_declaration"):
                continue
            if "DW_AT_bit_size" in a or not isinstance(a.get("DW_AT_data_member_location", 0), int):
                return {"kind": "bytes", "size": size}
            fields.append({"name": a.get("DW_AT_name", a["DW_AT_type"]["name"]),
                           "offset": a.get("DW_AT_data_member_location", 0),
                           "shape": shape_of(dies, a["DW_AT_type"]["ref"])})
        # A wrapper as wide as what it holds (std::atomic, and what it is built of) is that.
        if len(fields) == 1 and fields[0]["offset"] == 0 and fields[0]["shape"]["size"] == size:
            return fields[0]["shape"]
        if tag == "DW_TAG_union_type":
            return {"kind": "bytes", "size": size}
        return {"kind": "struct", "size": size, "fields": fields}
    if tag == "DW_TAG_array_type":
        element = shape_of(dies, attrs["DW_AT_type"]["ref"], number)
        count = 1
        for c in die["children"]:
            a = dies[c]["attrs"]
            if dies[c]["tag"] == "DW_TAG_subrange_type":
                count *= a["DW_AT_count"] if "DW_AT_count" in a else a.get("DW_AT_upper_bound", -1) + 1
        return {"kind": "array", "size": count * element["size"], "count": count, "element": element}
    return {"kind": "bytes", "size": size or 0}


def comment_above(path, line):
    """The comment written for the declaration at `line` of `path`: the // lines right above it,
    or one after it on its own line; "" where there is none."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError:
        return ""
    words = []
    at = line - 2
    while at >= 0 and lines[at].strip().startswith("//"):
        words.insert(0, lines[at].strip()[2:].strip())
        at -= 1
    if not words and 0 < line <= len(lines) and "//" in lines[line - 1]:
        words.append(lines[line - 1].split("//", 1)[1].strip())
    return " ".join(words)


def declaration_of(dies, attrs):
    """The declaration that a definition with `attrs` completes, a reference, or None: a static
    member defined outside its class refers to the member declared in it (a DW_TAG_member, or a
    DW_TAG_variable in later DWARF), the one declaration its attributes refer to (a type is what
    the others refer to)."""
    for value in attrs.values():
        target = dies.get(value["ref"]) if isinstance(value, dict) else None
        if (target and target["tag"] in ("DW_TAG_member", "DW_TAG_variable") and
                target["attrs"].get("DW_AT_declaration")):
            return value
    return None


def program_variables(program, objects, dwarfdump, symbols):
    """The file-scope variables of `program`'s objects, as the table lists them."""
    found = []
    for obj in objects:
        obj = os.path.realpath(obj)
        dies, units = read_dwarf(dwarfdump, obj)
        for unit in units:
            source = os.path.realpath(dies[unit]["attrs"].get("DW_AT_name", ""))
            for offset, die in dies.items():
                a = die["attrs"]
                declaration = declaration_of(dies, a)
                declared = {**dies[declaration["ref"]]["attrs"], **a} if declaration else a
                prefix = scope_name(dies, declaration["ref"] if declaration else offset)
                if (die["tag"] != "DW_TAG_variable" or prefix is None or
                        not str(a.get("DW_AT_location", "")).startswith("DW_OP_addr") or
                        os.path.realpath(declared.get("DW_AT_decl_file", "")) != source or
                        not unit_of(dies, offset) == unit):
                    continue
                name = prefix + declared["DW_AT_name"]
                if (obj, name) not in symbols:
                    continue  # none of it is in the module: the linker left it out, unused
                address, size = symbols[(obj, name)]
                shape = shape_of(dies, declared["DW_AT_type"]["ref"])
                if shape["size"] != size:
                    raise Fault(f"{name}: the map gives {size} bytes at {address:#x}, its type "
                                f"{declared['DW_AT_type']['name']} {shape['size']}")
                line = declared.get("DW_AT_decl_line", 0)
                found.append({"name": name, "address": address, "size": size,
                              "type": declared["DW_AT_type"]["name"], "shape": shape,
                              "file": os.path.basename(source), "line": line,
                              "about": comment_above(source, line)})
    return sorted(found, key=lambda v: (v["file"], v["line"]))


def unit_of(dies, offset):
    """The compile unit the DIE at `offset` stands in."""
    while dies[offset]["parent"] is not None:
        offset = dies[offset]["parent"]
    return offset


def programs_of(args):
    """--program NAME OBJECT... groups: [(NAME, [OBJECT...])]."""
    groups = []
    it = iter(args)
    for arg in it:
        if arg == "--program":
            groups.append((next(it, None), []))
        elif groups and groups[-1][0] is not None:
            groups[-1][1].append(arg)
        else:
            raise Fault(f"{arg}: an object before any --program NAME")
    if not groups or any(name is None or not objects for name, objects in groups):
        raise Fault("each --program takes a NAME and its objects")
    return groups


def main():
    if len(sys.argv) < 5:
        print(f"usage: {NAME} MAP DWARFDUMP OUT --program NAME OBJECT... [--program ...]",
              file=sys.stderr)
        return 2
    map_path, dwarfdump, out = sys.argv[1:4]
    try:
        symbols = read_map(map_path)
        table = {"programs": {name: program_variables(name, objects, dwarfdump, symbols)
                              for name, objects in programs_of(sys.argv[4:])}}
    except (Fault, OSError) as e:
        print(f"{NAME}: {e}", file=sys.stderr)
        return 1
    text = json.dumps(table, indent=1) + "\n"
    with open(out + ".new", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(out + ".new", out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
