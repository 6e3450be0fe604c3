#!/usr/bin/env python3
"""Writes the page as one file, realmode.html, which runs from a disk (file://) with no network:

  one_file.py OUT SITE MODULE_JS MODULE_WASM SYMBOLS PROGRAM_LINE_JS START_JS

SITE is the built site's folder: its index.html, page.css, screen.woff2 and the page's ES modules
(page.js and what it imports). The other inputs are the one module that holds the four programs
(its emscripten script, its WebAssembly and its table of variables), the script reader built as
one script (program_line.cpp, its WebAssembly inside), and one_file_start.js.

The file is index.html with the styles inlined, the font in them as a data: address, and the ES
modules bundled into one module script: each module's body in a function of its own, its imports
taken from the modules before it, its exports returned. A browser fetches nothing from file://
that another file of the folder holds (chromium refuses it outright), so nothing is left to fetch.
The module, the symbols and the reader's script go into `realmodeOneFile`, read by modules.js.
Only the forms of import and export the page's modules use are taken; any other is refused.
"""
import base64
import json
import os
import re
import sys

NAME = "one_file.py"

IMPORT = re.compile(r'^import \{([^}]*)\} from "\./([\w.]+\.js)";$')
EXPORT = re.compile(r"^export (?:async function\*?|function\*?|const|let|class) ([\w$]+)")
# Where text inside a script element would end it, or open a comment the parser watches for.
SCRIPT_BREAKS = re.compile(r"</script|<!--", re.IGNORECASE)


class Fault(Exception):
    pass


def read(path, mode="r"):
    with open(path, mode, **({} if "b" in mode else {"encoding": "utf-8"})) as f:
        return f.read()


def module_parts(name, text):
    """The imports [(module, [(name, local)])], the exported names and the body of a module."""
    imports, exports, body = [], [], []
    for number, line in enumerate(text.split("\n"), 1):
        if line.startswith("import "):
            m = IMPORT.match(line)
            if not m:
                raise Fault(f"{name} line {number}: an import of a form this bundles not: {line}")
            names = []
            for item in m.group(1).split(","):
                words = item.split()
                if len(words) == 1:
                    names.append((words[0], words[0]))
                elif len(words) == 3 and words[1] == "as":
                    names.append((words[0], words[2]))
                else:
                    raise Fault(f"{name} line {number}: cannot read the import of {item.strip()}")
            imports.append((m.group(2), names))
            body.append("")
        elif line.startswith("export "):
            m = EXPORT.match(line)
            if not m:
                raise Fault(f"{name} line {number}: an export of a form this bundles not: {line}")
            exports.append(m.group(1))
            body.append(line[len("export "):])
        else:
            body.append(line)
    return imports, exports, "\n".join(body)


def bundle(site, entry):
    """The ES module `entry` of `site` and all it imports, as the text of one module script."""
    order, parts = [], {}

    def visit(name, path):
        if name in parts:
            if name not in order:
                raise Fault(f"{name} imports itself, through {' → '.join(path)}")
            return
        parts[name] = module_parts(name, read(os.path.join(site, name)))
        for imported, _ in parts[name][0]:
            visit(imported, path + [imported])
        order.append(name)

    visit(entry, [entry])
    # The site asks for them all at once (index.html), lest each wait for the one importing it.
    preloaded = re.findall(r'<link rel="modulepreload" href="([\w.]+\.js)">', read(os.path.join(site, "index.html")))
    if sorted(preloaded) != sorted(order):
        raise Fault(f"{site}/index.html preloads {', '.join(sorted(preloaded))}; {entry} imports "
                    f"{', '.join(sorted(order))}")
    variable = {name: "module_" + re.sub(r"\W", "_", name[:-3]) for name in order}
    pieces = []
    for name in order:
        imports, exports, body = parts[name]
        taken = []
        for imported, names in imports:
            missing = [n for n, _ in names if n not in parts[imported][1]]
            if missing:
                raise Fault(f"{name} imports {', '.join(missing)}, which {imported} does not export")
            taken.append("const { " + ", ".join(n if n == local else f"{n}: {local}" for n, local in names) +
                         " } = " + variable[imported] + ";")
        pieces.append(f"// {name}\nconst {variable[name]} = (() => {{\n" + "\n".join(taken) + body +
                      "\nreturn { " + ", ".join(exports) + " };\n})();\n")
    # Each module by its name in the site, as a look from outside (a test) imports it there.
    pieces.append("globalThis.realmodeOneFile.modules = { " +
                  ", ".join(f'"{name}": {variable[name]}' for name in order) + " };\n")
    return "\n".join(pieces)


def as_script_text(text, what):
    """`text` as it may stand inside a script element, or a fault where it cannot."""
    if SCRIPT_BREAKS.search(text):
        raise Fault(f"{what} holds '{SCRIPT_BREAKS.search(text).group(0)}', which would end its script element")
    return text


def js_value(value):
    """`value` written as JavaScript that a script element may hold whatever its text."""
    return json.dumps(value, ensure_ascii=False).replace("<", "\\u003c").replace("\u2028", "\\u2028") \
        .replace("\u2029", "\\u2029")


def main():
    if len(sys.argv) != 8:
        print(f"usage: {NAME} OUT SITE MODULE_JS MODULE_WASM SYMBOLS PROGRAM_LINE_JS START_JS", file=sys.stderr)
        return 2
    out, site, module_js, module_wasm, symbols, program_line_js, start_js = sys.argv[1:]
    html = read(os.path.join(site, "index.html"))
    font = base64.b64encode(read(os.path.join(site, "screen.woff2"), "rb")).decode("ascii")
    css = read(os.path.join(site, "page.css"))
    if css.count('url("screen.woff2")') != 1:
        raise Fault("page.css: no one url(\"screen.woff2\") to put the font in")
    css = css.replace('url("screen.woff2")', f'url("data:font/woff2;base64,{font}")')
    # The module's bytes come first, to compile while the rest is read; what is needed only once
    # the page's modules run comes after the page's elements, just before them.
    wasm = base64.b64encode(read(module_wasm, "rb")).decode("ascii")
    head = (f'<script>\nglobalThis.realmodeOneFile = {{ wasm: "{wasm}" }};\n</script>\n'
            "<script>\n" + as_script_text(read(start_js), start_js) + "</script>\n"
            "<style>\n" + as_script_text(css, "page.css") + "</style>\n")
    rest = ("<script>\nObject.assign(globalThis.realmodeOneFile, {\n"
            f"  moduleScript: {js_value(read(module_js))},\n"
            f"  programLineScript: {js_value(read(program_line_js))},\n"
            f"  symbols: {js_value(json.loads(read(symbols)))},\n"
            "});\n</script>\n")
    replacements = [
        # The stylesheet, and what the site asks for early, all of it inlined here.
        (re.compile(r'<link rel="stylesheet" href="page\.css">\n'), head),
        (re.compile(r"<!-- The page's modules asked for at once.*?-->\n", re.S), ""),
        (re.compile(r'<link rel="(?:preload|modulepreload)"[^>]*>\n'), ""),
        (re.compile(r'<script type="module" src="page\.js"></script>'),
         rest + "<script type=\"module\">\n" + as_script_text(bundle(site, "page.js"), "the page's modules") +
         "</script>"),
    ]
    for pattern, text in replacements:
        html, n = pattern.subn(lambda _: text, html)
        if n == 0:
            raise Fault(f"{site}/index.html: nothing matches {pattern.pattern}")
    # Anything else the page names relatively would be fetched from the disk.
    left = re.findall(r'(?:src|href)="(?!data:|\?|#)[^"]*"', html)
    if left:
        raise Fault(f"{site}/index.html still names {', '.join(left)}, which the file does not hold")
    with open(out + ".part", "w", encoding="utf-8") as f:
        f.write(html)
    os.replace(out + ".part", out)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (Fault, OSError) as e:
        print(f"{NAME}: {e}", file=sys.stderr)
        sys.exit(1)
