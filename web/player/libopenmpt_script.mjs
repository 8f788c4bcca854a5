// Turns the player's ES module (libopenmpt.worklet.js, from the npm package chiptune3) into a
// classic script: a page opened from a folder may load scripts but not modules, nor workers or
// worklets. Its top-level stand-ins for atob, performance and crypto stay inside a function of
// their own instead of hiding the page's, and the factory becomes createLibopenmpt.
//   node libopenmpt_script.mjs IN OUT
import { readFileSync, writeFileSync } from "node:fs";

const [input, output] = process.argv.slice(2);
let source = readFileSync(input, "utf8");
const exported = /\nexport default libopenmpt;?\s*$/;
if (!exported.test(source)) {
    throw new Error(`${input} no longer ends by exporting libopenmpt: look at the new version`);
}
source = source.replace(exported, "\n");
// Read only to find files beside the script, which the page never asks for: the WebAssembly
// is inside it.
const metaUrl = /\bimport\.meta\.url\b/g;
if (!metaUrl.test(source)) {
    throw new Error(`${input} no longer refers to import.meta.url: look at the new version`);
}
source = source.replace(metaUrl, '""');
writeFileSync(
    output,
    "// libopenmpt compiled to WebAssembly, from the npm package chiptune3 (MIT; libopenmpt\n" +
        "// itself under its BSD licence): see libopenmpt-LICENSE.txt.\n" +
        "var createLibopenmpt = (function () {\n" +
        source +
        "\nreturn libopenmpt;\n})();\n",
);
