// Turns docs/conversion.md into conversion.html beside the page, so that the page's list of what
// a conversion changed links to the explanation even opened from a folder, with no network:
//   node doc_page.mjs IN.md OUT.html
// It knows the Markdown that document uses: headings, paragraphs, lists, tables, code spans,
// bold, italics, links and the anchors written as <a id="..."></a>.
import fs from "node:fs";

const [input, output] = process.argv.slice(2);
const lines = fs.readFileSync(input, "utf8").split("\n");

function escape(text) {
    return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

// GitHub's anchor for a heading: lower case, punctuation dropped, spaces as hyphens.
function slug(text) {
    return text
        .toLowerCase()
        .replace(/[^\p{L}\p{N} -]/gu, "")
        .replace(/ /g, "-");
}

function inline(text) {
    let html = "";
    const pattern = /`([^`]+)`|<a id="([a-z0-9-]+)"><\/a>|\[([^\]]+)\]\(([^)]+)\)/g;
    let at = 0;
    for (const match of text.matchAll(pattern)) {
        html += emphasis(escape(text.slice(at, match.index)));
        if (match[1] !== undefined) {
            html += `<code>${escape(match[1])}</code>`;
        } else if (match[2] !== undefined) {
            html += `<a id="${match[2]}"></a>`;
        } else {
            const target = match[4].replace(/\.md(#|$)/, ".html$1");
            html += `<a href="${escape(target)}">${emphasis(escape(match[3]))}</a>`;
        }
        at = match.index + match[0].length;
    }
    return html + emphasis(escape(text.slice(at)));
}

function emphasis(html) {
    return html
        .replace(/\*\*([^*]+)\*\*/g, "<strong>$1</strong>")
        .replace(/(^|[\s(])\*([^*\s][^*]*)\*/g, "$1<em>$2</em>");
}

function cells(line) {
    return line
        .replace(/^\|/, "")
        .replace(/\|$/, "")
        .split("|")
        .map((cell) => cell.trim());
}

const body = [];
let title = "";
for (let i = 0; i < lines.length; ) {
    const line = lines[i];
    if (line.trim() === "") {
        i++;
    } else if (/^#{1,6} /.test(line)) {
        const level = line.indexOf(" ");
        const text = line.slice(level + 1).trim();
        title ||= text;
        body.push(`<h${level} id="${slug(text)}">${inline(text)}</h${level}>`);
        i++;
    } else if (line.startsWith("|")) {
        const rows = [];
        while (i < lines.length && lines[i].startsWith("|")) {
            rows.push(cells(lines[i++]));
        }
        const head = rows[0].map((cell) => `<th>${inline(cell)}</th>`).join("");
        const rest = rows
            .slice(2)
            .map((row) => `<tr>${row.map((cell) => `<td>${inline(cell)}</td>`).join("")}</tr>`);
        body.push(`<table><thead><tr>${head}</tr></thead><tbody>${rest.join("\n")}</tbody></table>`);
    } else if (line.startsWith("- ")) {
        const items = [];
        while (i < lines.length && (lines[i].startsWith("- ") || lines[i].startsWith("  "))) {
            if (lines[i].startsWith("- ")) {
                items.push(lines[i].slice(2));
            } else {
                items[items.length - 1] += " " + lines[i].trim();
            }
            i++;
        }
        body.push(`<ul>${items.map((item) => `<li>${inline(item)}</li>`).join("\n")}</ul>`);
    } else {
        const paragraph = [];
        while (i < lines.length && lines[i].trim() !== "" && !/^(#|\||- )/.test(lines[i])) {
            paragraph.push(lines[i++].trim());
        }
        body.push(`<p>${inline(paragraph.join(" "))}</p>`);
    }
}

fs.writeFileSync(
    output,
    `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'self'; base-uri 'none'; form-action 'none'">
<title>ReTrak: ${escape(title)}</title>
<link rel="icon" href="data:,">
<link rel="stylesheet" href="style.css">
</head>
<body>
<main class="doc">
${body.join("\n")}
</main>
</body>
</html>
`,
);
