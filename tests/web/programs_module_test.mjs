// The site's programs.js, which the page imports, exports the programs of programs.txt in their
// order:  node programs_module_test.mjs SITE_DIR PROGRAMS_TXT
import fs from "fs";
import path from "path";
import { pathToFileURL } from "url";

const [siteDir, listFile] = process.argv.slice(2);
const { programs } = await import(pathToFileURL(path.resolve(siteDir, "programs.js")).href);
const listed = fs.readFileSync(listFile, "utf8").split("\n").filter((l) => l);
if (!Array.isArray(programs) || programs.join("\n") != listed.join("\n")) {
  console.error("FAIL: programs.js exports " + JSON.stringify(programs) + ", programs.txt lists " +
    JSON.stringify(listed));
  process.exit(1);
}
console.log("programs.js exports " + programs.join(" ") + ", as programs.txt lists them");
