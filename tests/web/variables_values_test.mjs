// The page's reading of a variable's bytes (web/variables.js, valueText), a case for each kind of
// shape the build's table gives, in the program's own terms; and the name it shows for one:
//   node variables_values_test.mjs WEB_DIR
import path from "path";
import { pathToFileURL } from "url";

const [webDir] = process.argv.slice(2);
const { valueText, shortName } = await import(pathToFileURL(path.resolve(webDir, "variables.js")).href);

const u16 = { kind: "unsigned", size: 2 };
const far = { kind: "struct", size: 4, fields: [{ name: "segment", offset: 0, shape: u16 },
  { name: "offset", offset: 2, shape: u16 }] };
// shape, the bytes from the variable's address on (little-endian, as the machine keeps them), text
const cases = [
  [{ kind: "signed", size: 2 }, [90, 0], "90"],
  [{ kind: "signed", size: 2 }, [0xFF, 0xFF], "-1"],
  [{ kind: "unsigned", size: 2 }, [0xFF, 0xFF], "65535"],
  [{ kind: "signed", size: 4 }, [0, 0, 0, 0x80], "-2147483648"],
  [{ kind: "unsigned", size: 8 }, [1, 0, 0, 0, 0, 0, 0, 0x80], "9223372036854775809"],
  [{ kind: "char", size: 1, signed: false }, [116], "'t' (116)"],
  [{ kind: "char", size: 1, signed: false }, [27], "(27)"],
  [{ kind: "char", size: 1, signed: true }, [0xFF], "(-1)"],
  [{ kind: "boolean", size: 1 }, [1], "true"],
  [{ kind: "boolean", size: 1 }, [0], "false"],
  [{ kind: "float", size: 4 }, [0, 0, 0xC0, 0x3F], "1.5"],
  [{ kind: "pointer", size: 4 }, [0x30, 0x64, 0, 0], "0x00006430"],
  [{ kind: "enum", size: 1, signed: false, names: { 0: "off", 1: "on" } }, [1], "on (1)"],
  [{ kind: "enum", size: 1, signed: false, names: { 0: "off" } }, [5], "5"],
  [far, [0x00, 0xF0, 0x53, 0xFF], "F000:FF53"],
  [{ kind: "struct", size: 3, fields: [{ name: "a", offset: 0, shape: u16 },
    { name: "b", offset: 2, shape: { kind: "char", size: 1, signed: false } }] }, [2, 0, 102], "{a 2, b 'f' (102)}"],
  [{ kind: "array", size: 6, count: 3, element: { kind: "signed", size: 2 } }, [1, 0, 0xFE, 0xFF, 3, 0], "[1, -2, 3]"],
  [{ kind: "array", size: 17, count: 17, element: { kind: "unsigned", size: 1 } }, new Array(17).fill(7),
    "[" + new Array(16).fill("7").join(", ") + ", …]"],
  [{ kind: "bytes", size: 3 }, [0xAB, 0, 1], "AB 00 01"],
  [{ kind: "signed", size: 3 }, [1, 2, 3], "01 02 03"],
];

let failures = 0;
for (const [shape, bytes, want] of cases) {
  // The variable at 8 of a memory with something before and after it.
  const memory = new Uint8Array(8 + bytes.length + 8).fill(0xEE);
  memory.set(bytes, 8);
  const got = valueText(shape, memory, 8);
  if (got != want) {
    console.error("FAIL: " + JSON.stringify(shape) + " over " + JSON.stringify(bytes) + ": " + got + ", not " + want);
    failures++;
  }
}
// Where the memory has no such bytes (a view of it kept after it grew is empty), it says so.
const outside = valueText({ kind: "signed", size: 2 }, new Uint8Array(0), 0x6430);
if (outside != "(outside the memory)") {
  console.error("FAIL: a variable outside the memory reads " + outside);
  failures++;
}
// The name as the source writes it, whatever namespaces hold it.
for (const [name, want] of [["washcycle::time", "time"], ["top", "top"],
  ["prog::(anonymous namespace)::hidden", "hidden"]]) {
  if (shortName(name) != want) {
    console.error("FAIL: " + name + " is shown as " + shortName(name) + ", not " + want);
    failures++;
  }
}
if (failures) process.exit(1);
console.log(cases.length + 1 + " values read as the program has them, and three names");
