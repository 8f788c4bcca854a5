// The page in a real browser against the native retrak: every song converted on the page, with
// and without shrinking, must download as exactly the bytes retrak writes, and every song
// retrak refuses must show retrak's message and offer no download. Also: folders, dropping,
// the zip of all songs, the keyboard, a phone-sized window, the page served over HTTP, and no
// request anywhere but the page's own files.
//
//   node browser_test.js   with RETRAK_NODE_MODULES, RETRAK_PAGE_DIR, RETRAK_BINARY,
//   RETRAK_SONGS (the song set), RETRAK_CORPUS (the shared collection; skipped when absent)
//   and RETRAK_WORK (scratch space) set; scripts/steps/66-web.sh sets them.
"use strict";

const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const { pathToFileURL } = require("node:url");

const { launchBrowser, openPage, waitForRows, startOver, convertFiles } = require("./page_driver.js");

function setting(name) {
    const value = process.env[name];
    if (!value) {
        throw new Error(`${name} is not set`);
    }
    return value;
}

const pageDir = path.resolve(setting("RETRAK_PAGE_DIR"));
const retrak = path.resolve(setting("RETRAK_BINARY"));
const songDir = path.resolve(setting("RETRAK_SONGS"));
const corpusDir = path.resolve(process.env.RETRAK_CORPUS || "../shared/corpus/mtm");
const work = path.resolve(setting("RETRAK_WORK"));
// One song per kind of change and changes.json, what each reports (retrak_make_songs --changes).
const changeDir = path.resolve(setting("RETRAK_CHANGE_SONGS"));

let failures = 0;
let checks = 0;
function check(condition, message) {
    checks++;
    if (!condition) {
        failures++;
        console.log(`web: FAIL ${message}`);
    }
    return condition;
}

// --- What the native retrak does with each song ------------------------------------------

// retrak run on a copy of the song in a folder of its own, as a user runs it: its exit status,
// its output's name and bytes, its summary line's figures and its last line.
function runNative(song, shrink) {
    const name = path.basename(song);
    const dir = path.join(work, "native", shrink ? "shrink" : "plain", name);
    fs.rmSync(dir, { recursive: true, force: true });
    fs.mkdirSync(dir, { recursive: true });
    fs.copyFileSync(song, path.join(dir, name));
    const run = spawnSync(retrak, shrink ? [name, "-r"] : [name], { cwd: dir });
    const lines = run.stdout.toString("latin1").split("\n").filter((line) => line !== "");
    const summary = lines
        .map((line) => /^Reading Mtm: "(.*)"\. (\d+) patterns, (\d+) samples, (\d+) orders\.$/.exec(line))
        .find((match) => match);
    const outputName = /^Wrote '(.*)', \d+ bytes\.$/.exec(lines[lines.length - 1] || "");
    return {
        status: run.status,
        cutShort: run.stderr.toString().includes(" is cut short: "),
        // What retrak noted the conversion changed, in its words.
        notes: run.stderr
            .toString("latin1")
            .split("\n")
            .filter((line) => line.startsWith(`retrak: note: ${name}: `))
            .map((line) => line.slice(`retrak: note: ${name}: `.length)),
        reason: run.status === 0 ? null : lines[lines.length - 1],
        outputName: outputName ? outputName[1] : null,
        output: outputName ? fs.readFileSync(path.join(dir, outputName[1])) : null,
        summary: summary
            ? { name: summary[1], patterns: summary[2], samples: summary[3], orders: summary[4] }
            : null,
    };
}

const nativeRuns = new Map();
function native(song, shrink) {
    const key = `${shrink}:${song}`;
    if (!nativeRuns.has(key)) {
        nativeRuns.set(key, runNative(song, shrink));
    }
    return nativeRuns.get(key);
}

// --- The page's rows ---------------------------------------------------------------------

async function rowFacts(row) {
    return row.evaluate((node) => ({
        file: node.querySelector(".file")?.textContent,
        state: node.dataset.state,
        error: node.querySelector(".error")?.textContent ?? null,
        links: Array.from(node.querySelectorAll("a[download]"), (link) => link.download),
        summary: Object.fromEntries(
            Array.from(node.querySelectorAll(".summary div"), (item) => [
                item.querySelector("dt").textContent,
                item.querySelector("dd").textContent,
            ]),
        ),
    }));
}

// Chromium stops a page that starts about ten downloads within a second, so they are spaced.
const DOWNLOAD_SPACING_MS = 150;

async function downloadFrom(page, clickable) {
    await page.waitForTimeout(DOWNLOAD_SPACING_MS);
    const [download] = await Promise.all([page.waitForEvent("download"), clickable.click()]);
    const file = await download.path();
    const bytes = fs.readFileSync(file);
    const suggested = download.suggestedFilename();
    await download.delete();
    return { bytes, suggested };
}

// Each row, in the order of songs, against retrak run on the same song with the same setting.
async function verifyRows(page, label, songs, shrink, paths = songs.map((s) => path.basename(s))) {
    const rows = await page.$$("#song-list .song");
    if (!check(rows.length === songs.length, `${label}: ${rows.length} rows for ${songs.length} songs`)) {
        return;
    }
    for (let i = 0; i < songs.length; i++) {
        const expected = native(songs[i], shrink);
        const facts = await rowFacts(rows[i]);
        const what = `${label}: ${paths[i]}${shrink ? " (shrink)" : ""}`;
        check(facts.file === paths[i], `${what}: the row is titled ${facts.file}`);
        if (expected.summary) {
            const shown = facts.summary;
            check(
                shown.Patterns === expected.summary.patterns &&
                    shown.Samples === expected.summary.samples &&
                    shown.Orders === expected.summary.orders,
                `${what}: summary ${JSON.stringify(shown)}, retrak printed ${JSON.stringify(expected.summary)}`,
            );
            // Names in plain ASCII read the same in any code page.
            if (/^[\x20-\x7e]*$/.test(expected.summary.name)) {
                check(
                    shown.Song === `“${expected.summary.name}”`,
                    `${what}: song name ${shown.Song}, retrak printed "${expected.summary.name}"`,
                );
            }
        }
        if (expected.status === 0) {
            // A song cut short converts, and its row warns as retrak does.
            const state = expected.cutShort ? "warning" : "converted";
            check(facts.state === state, `${what}: ${facts.state}, but retrak's run says ${state}`);
            check(facts.error === null, `${what}: shows an error: ${facts.error}`);
            if (!check(facts.links.length === 1, `${what}: ${facts.links.length} download links`)) {
                continue;
            }
            check(
                facts.links[0] === expected.outputName,
                `${what}: the link is named ${facts.links[0]}, retrak writes ${expected.outputName}`,
            );
            const { bytes, suggested } = await downloadFrom(page, await rows[i].$("a[download]"));
            check(suggested === expected.outputName, `${what}: downloads as ${suggested}`);
            check(
                bytes.equals(expected.output),
                `${what}: the download (${bytes.length} bytes) differs from retrak's output ` +
                    `(${expected.output.length} bytes)`,
            );
        } else {
            check(facts.state === "failed", `${what}: ${facts.state}, but retrak refuses it`);
            check(facts.links.length === 0, `${what}: a refused song offers a download`);
            check(
                facts.error === expected.reason,
                `${what}: shows "${facts.error}", retrak printed "${expected.reason}"`,
            );
        }
    }
}

// Converts the songs without shrinking, then ticks the box, which converts the same list again.
// Both read each song whole, as the page reads songs of a few megabytes, and then convert it from
// its first 64 KiB, its samples taken from the file as the page takes those of longer songs;
// with shrinking, from its first 2 KiB and then what comes before its sample data and the
// samples it shrinks, picked from streams of 64 KiB or more. A song whose tracks reach further
// than it was given is read whole after all.
async function bothWays(page, label, songs) {
    for (const fromHead of [false, true]) {
        const how = fromHead ? `${label}, from the first part` : label;
        await page.evaluate((set) => {
            const settings = document.documentElement.dataset;
            if (set) {
                settings.headFrom = "0";
                settings.headBytes = String(64 * 1024);
                settings.streamBytes = String(64 * 1024);
                settings.listBytes = String(2048);
            } else {
                delete settings.headFrom;
                delete settings.headBytes;
                delete settings.streamBytes;
                delete settings.listBytes;
            }
        }, fromHead);
        await convertFiles(page, songs, { shrink: false });
        await verifyRows(page, how, songs, false);
        await page.check("#shrink");
        await waitForRows(page, songs.length);
        await verifyRows(page, how, songs, true);
    }
    await page.evaluate(() => {
        delete document.documentElement.dataset.headFrom;
        delete document.documentElement.dataset.headBytes;
        delete document.documentElement.dataset.streamBytes;
        delete document.documentElement.dataset.listBytes;
    });
}

function songsIn(dir) {
    return fs
        .readdirSync(dir)
        .sort()
        .map((name) => path.join(dir, name))
        .filter((file) => fs.statSync(file).isFile());
}

// --- The cases ---------------------------------------------------------------------------

// Each row lists what its conversion changed in retrak's own words (its notes on standard
// error), each marked by whether it plays differently and linked to its place in
// conversion.html; a song written exactly lists nothing.
async function changes(page) {
    const table = JSON.parse(fs.readFileSync(path.join(changeDir, "changes.json"), "utf8"));
    for (const shrink of [false, true]) {
        const entries = table.filter((entry) => entry.shrink === shrink);
        const songs = entries.map((entry) => path.join(changeDir, `${entry.name}.mtm`));
        await convertFiles(page, songs, { shrink });
        const rows = await page.$$("#song-list .song");
        for (let i = 0; i < entries.length; i++) {
            const entry = entries[i];
            const shown = await rows[i].evaluate((node) =>
                Array.from(node.querySelectorAll(".changes li"), (item) => ({
                    kind: item.dataset.kind,
                    differently: item.classList.contains("plays-differently"),
                    text: item.querySelector("a").textContent,
                    href: item.querySelector("a").getAttribute("href"),
                })),
            );
            const name = `${entry.name}.mtm`;
            const notes = native(songs[i], shrink).notes;
            // A song cut short says so in its outcome line instead.
            const listed = entry.changes.filter((change) => change.name !== "cut-short");
            check(
                shown.length === listed.length,
                `changes: ${name} lists ${shown.length} changes, not ${listed.length}`,
            );
            check(
                JSON.stringify(shown.map((item) => item.text)) === JSON.stringify(notes),
                `changes: ${name} shows ${JSON.stringify(shown.map((item) => item.text))}, retrak ` +
                    `says ${JSON.stringify(notes)}`,
            );
            for (let k = 0; k < Math.min(shown.length, listed.length); k++) {
                check(
                    shown[k].differently === listed[k].playsDifferently,
                    `changes: ${name} marks ${shown[k].kind} as playing ` +
                        (shown[k].differently ? "differently" : "the same"),
                );
                check(
                    shown[k].href === `conversion.html#${shown[k].kind}`,
                    `changes: ${name} links ${shown[k].kind} to ${shown[k].href}`,
                );
            }
        }
    }
    // Every kind's link lands on its row of the document, which the page's folder holds.
    const doc = await page.context().newPage();
    try {
        await doc.goto(pathToFileURL(path.join(pageDir, "conversion.html")).href);
        for (const entry of table.filter((e) => e.name !== "none")) {
            check(
                (await doc.$(`[id="${entry.name}"]`)) !== null,
                `changes: conversion.html has no place for ${entry.name}`,
            );
        }
    } finally {
        await doc.close();
    }
    console.log(`web: changes: ${table.length} songs, each kind listed in retrak's words`);
}

async function songSet(page) {
    const songs = songsIn(songDir);
    await bothWays(page, "song set", songs);
    console.log(`web: song set: ${songs.length} songs, both ways, read whole and from the first part`);
}

async function corpus(page) {
    const songs = fs.existsSync(corpusDir)
        ? songsIn(corpusDir).filter((file) => /\.mtm$/i.test(file))
        : [];
    if (songs.length === 0) {
        console.log(`web: no song collection at ${corpusDir}: corpus songs skipped`);
        return;
    }
    await bothWays(page, "corpus", songs);
    console.log(`web: corpus: ${songs.length} songs, both ways, read whole and from the first part`);
}

function writeFile(file, bytes) {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, bytes);
    return file;
}

async function notMtm(page) {
    const dir = path.join(work, "not-mtm");
    fs.rmSync(dir, { recursive: true, force: true });
    const songs = [
        writeFile(path.join(dir, "NOTES.TXT"), "just some notes\n"),
        writeFile(path.join(dir, "blank.mtm"), ""),
        writeFile(path.join(dir, "mtm.mtm"), "mtm in lower case"),
    ];
    await convertFiles(page, songs);
    await verifyRows(page, "not MTM", songs, false);
    const shown = await page.textContent("#song-list .song .error");
    check(shown === "NOTES.TXT is not of a known format", `not MTM: the page says "${shown}"`);
}

// The zip of all songs holds each conversion under retrak's name, two songs of the same output
// name apart, and says so on both rows. Its entries are marked as made on Unix with UTF-8
// names, so that Debian's unzip and Python's zipfile (not this project's code, which also
// checks every CRC) read the same names as the page shows.
async function downloadAll(page) {
    const dir = path.join(work, "zip");
    fs.rmSync(dir, { recursive: true, force: true });
    const demo = path.join(songDir, "DEMO.MTM");
    const accented = "Björk – ‘Hyper’";
    const songs = [
        demo,
        writeFile(path.join(dir, "in", "DEMO.V2.MTM"), fs.readFileSync(demo)),
        path.join(songDir, "every_effect.mtm"),
        writeFile(path.join(dir, "in", "NOTES.TXT"), "not a song"),
        writeFile(path.join(dir, "in", `${accented}.mtm`), fs.readFileSync(demo)),
    ];
    await convertFiles(page, songs, { shrink: true });
    const notes = await page.$$eval("#song-list .song", (rows) =>
        rows.map((row) => row.querySelector(".shared-name")?.textContent ?? null),
    );
    const shared = [
        [0, "DEMO.V2.MTM", "DEMO.s3m"],
        [1, "DEMO.MTM", "DEMO-2.s3m"],
    ];
    for (const [row, other, zipName] of shared) {
        check(
            notes[row] !== null && notes[row].includes(other) && notes[row].includes(zipName),
            `zip: row ${path.basename(songs[row])} says "${notes[row]}" of its shared name`,
        );
    }
    check(
        notes[2] === null && notes[3] === null && notes[4] === null,
        `zip: rows of names of their own note ${notes.slice(2)}`,
    );
    if (!check(await page.isVisible("#download-all"), "zip: no download-all button")) {
        return;
    }
    const { bytes, suggested } = await downloadFrom(page, await page.$("#download-all"));
    check(suggested.endsWith(".zip"), `zip: downloads as ${suggested}`);
    const archive = writeFile(path.join(dir, "all.zip"), bytes);
    const unpacked = path.join(dir, "out");
    const python = spawnSync("python3", ["-c", UNZIP, archive, unpacked], { encoding: "utf8" });
    if (python.error) {
        console.log("web: no python3 to read the zip back: its contents were not checked");
        return;
    }
    if (!check(python.status === 0, `zip: python's zipfile refused it: ${python.stderr}`)) {
        return;
    }
    const expected = {
        "DEMO.s3m": demo,
        "DEMO-2.s3m": demo,
        "every_effect.s3m": songs[2],
        [`${accented}.s3m`]: demo,
    };
    const lines = python.stdout.trim().split("\n");
    const names = lines.map((line) => line.split("\t")[0]);
    check(
        JSON.stringify(names) === JSON.stringify(Object.keys(expected)),
        `zip: holds ${names.join(", ")}`,
    );
    for (const line of lines) {
        check(line.endsWith("\t3 100644 utf-8"), `zip: entry made on/mode/names: ${line}`);
    }
    for (const [name, song] of Object.entries(expected)) {
        const file = path.join(unpacked, name);
        check(
            fs.existsSync(file) && fs.readFileSync(file).equals(native(song, true).output),
            `zip: ${name} is not retrak's conversion`,
        );
    }
    // Debian's unzip, in a locale that knows no UTF-8 too: the names as the page gives them.
    for (const locale of ["C.UTF-8", "C"]) {
        const listing = spawnSync("unzip", ["-Z1", archive], {
            env: { ...process.env, LANG: locale, LC_ALL: locale },
        });
        if (listing.error) {
            console.log("web: no unzip (apt-get install unzip): the zip's names were not read by it");
            break;
        }
        const listed = listing.stdout.toString("utf8").trim().split("\n");
        check(
            JSON.stringify(listed) === JSON.stringify(Object.keys(expected)),
            `zip: unzip -Z1 in ${locale} lists ${listed.join(", ")}`,
        );
    }
}

// Each entry: its name, then the system it was made on, its Unix mode and its name encoding.
const UNZIP = `
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive:
    bad = archive.testzip()
    if bad is not None:
        sys.exit("bad CRC in " + bad)
    archive.extractall(sys.argv[2])
    for info in archive.infolist():
        print("%s\\t%d %o %s" % (info.filename, info.create_system, info.external_attr >> 16,
                                 "utf-8" if info.flag_bits & 0x800 else "cp437"))
`;

// "Download all" and "Clear the list" show only when they do something, at a desktop's width
// and a phone's: neither with no songs, no zip of one song or while any song is converting
// (it would lack the rest), and the list can be cleared whenever it holds a song.
async function buttons(page) {
    const songs = songsIn(songDir).slice(0, 8);
    const visible = () =>
        page.evaluate(() =>
            ["download-all", "clear"].map((id) => {
                const button = document.getElementById(id);
                return getComputedStyle(button).display !== "none" && button.offsetWidth > 0;
            }),
        );
    const expect = async (what, zip, clear) => {
        const [zipShown, clearShown] = await visible();
        check(zipShown === zip, `buttons, ${what}: "Download all" ${zipShown ? "shows" : "hidden"}`);
        check(clearShown === clear, `buttons, ${what}: "Clear" ${clearShown ? "shows" : "hidden"}`);
    };
    for (const [label, width] of [
        ["desktop", 1000],
        ["phone", 390],
    ]) {
        await page.setViewportSize({ width, height: 800 });
        await page.reload();
        await page.waitForSelector("html[data-ready=true]");
        await expect(`${label}, no songs`, false, false);
        await convertFiles(page, [songs[0]]);
        await expect(`${label}, one song`, false, true);
        // Every change to the list or the buttons is looked at: the zip's button never shows
        // while a row is still waiting or converting.
        await page.evaluate(() => {
            window.zipShownWhileBusy = 0;
            const button = document.getElementById("download-all");
            const look = () => {
                const busy = Array.from(document.querySelectorAll("#song-list .song")).some(
                    (row) => !["converted", "warning", "failed"].includes(row.dataset.state),
                );
                if (busy && getComputedStyle(button).display !== "none") {
                    window.zipShownWhileBusy++;
                }
            };
            window.buttonWatch = new MutationObserver(look);
            window.buttonWatch.observe(document.querySelector(".results"), {
                subtree: true,
                childList: true,
                attributes: true,
            });
        });
        await page.setInputFiles("#files", songs);
        const busy = await page.evaluate(() =>
            Array.from(document.querySelectorAll("#song-list .song")).some(
                (row) => !["converted", "warning", "failed"].includes(row.dataset.state),
            ),
        );
        if (busy) {
            await expect(`${label}, converting`, false, true);
        }
        await waitForRows(page, songs.length + 1);
        const shownWhileBusy = await page.evaluate(() => {
            window.buttonWatch.disconnect();
            return window.zipShownWhileBusy;
        });
        check(shownWhileBusy === 0, `buttons, ${label}: "Download all" showed while converting`);
        await expect(`${label}, all converted`, true, true);
        await page.click("#clear");
        await expect(`${label}, cleared`, false, false);
    }
    await page.setViewportSize({ width: 1000, height: 800 });
}

// A chosen folder: every .mtm in it and below, under its path; other files left out.
async function folder(page) {
    const root = path.join(work, "folder", "music");
    fs.rmSync(path.dirname(root), { recursive: true, force: true });
    const demo = writeFile(path.join(root, "old", "SONG.V2.MTM"), fs.readFileSync(path.join(songDir, "DEMO.MTM")));
    const bare = writeFile(path.join(root, "bare.mtm"), fs.readFileSync(path.join(songDir, "bare.mtm")));
    writeFile(path.join(root, "readme.txt"), "not a song");
    await startOver(page, false);
    try {
        await page.setInputFiles("#folder", root);
    } catch (error) {
        console.log(`web: this playwright cannot choose a folder (${error.message}): folder case skipped`);
        return;
    }
    await waitForRows(page, 2);
    await verifyRows(page, "folder", [bare, demo], false, ["music/bare.mtm", "music/old/SONG.V2.MTM"]);
}

// Dropping a file anywhere on the page converts it like a chosen one.
async function drop(page) {
    await startOver(page, false);
    const demo = path.join(songDir, "DEMO.MTM");
    const transfer = await page.evaluateHandle(
        ([name, bytes]) => {
            const data = new DataTransfer();
            data.items.add(new File([new Uint8Array(bytes)], name));
            return data;
        },
        ["DEMO.MTM", Array.from(fs.readFileSync(demo))],
    );
    await page.dispatchEvent("body", "drop", { dataTransfer: transfer });
    await waitForRows(page, 1);
    await verifyRows(page, "drop", [demo], false);
}

// A song whose conversion fails in a way the page did not foresee (here its download cannot be
// made) shows as failed, saying why, and the songs after it still convert.
async function unforeseenFailure(page) {
    await startOver(page, false);
    const demo = path.join(songDir, "DEMO.MTM");
    const other = songsIn(songDir).find((song) => song !== demo);
    await page.evaluate(() => {
        const RealBlob = window.Blob;
        let failNext = true;
        window.Blob = function (...args) {
            if (failNext) {
                failNext = false;
                throw new Error("no room for the download");
            }
            return new RealBlob(...args);
        };
        window.Blob.prototype = RealBlob.prototype;
        window.restoreBlob = () => {
            window.Blob = RealBlob;
        };
    });
    try {
        await page.setInputFiles("#files", [demo, other]);
        await waitForRows(page, 2, 20000);
        const [first, second] = await Promise.all(
            (await page.$$("#song-list .song")).map((row) => rowFacts(row)),
        );
        check(
            first.state === "failed" &&
                first.error === "Could not convert DEMO.MTM: no room for the download",
            `unforeseen failure: the first row is ${first.state}: ${first.error}`,
        );
        check(
            second.state === "converted" && second.links.length === 1,
            `unforeseen failure: the next song is ${second.state}`,
        );
    } finally {
        await page.evaluate(() => window.restoreBlob());
    }
}

// Everything is reached with the keyboard: Tab goes from the file chooser to the folder
// chooser and the box, Space opens the chooser and ticks the box.
async function keyboard(page) {
    await page.reload();
    await page.waitForSelector("html[data-ready=true]");
    const order = [];
    for (let i = 0; i < 3; i++) {
        await page.keyboard.press("Tab");
        order.push(await page.evaluate(() => document.activeElement.id));
    }
    check(
        JSON.stringify(order) === JSON.stringify(["files", "folder", "shrink"]),
        `keyboard: Tab goes through ${order.join(", ")}`,
    );
    await page.keyboard.press("Space");
    check(await page.isChecked("#shrink"), "keyboard: Space does not tick the box");
    await page.focus("#files");
    const [chooser] = await Promise.all([
        page.waitForEvent("filechooser", { timeout: 30000 }).catch(() => null),
        page.keyboard.press("Space"),
    ]);
    if (check(chooser !== null, "keyboard: Space on the file chooser opens no file chooser")) {
        const demo = path.join(songDir, "DEMO.MTM");
        await chooser.setFiles(demo);
        await waitForRows(page, 1);
        await verifyRows(page, "keyboard", [demo], true);
        const link = await page.$("#song-list a[download]");
        await link.focus();
        check(
            await page.evaluate(() => document.activeElement.matches("a[download]")),
            "keyboard: the download link takes no focus",
        );
    }
}

// --- Listening ---------------------------------------------------------------------------

// How far the page's loudness curves (libopenmpt 0.8 in WebAssembly, from chiptune3) may lie
// from native libopenmpt's (Debian's, 0.6.9 when this was written), stretch by stretch in the
// judge's terms: measured on the song set and the collection, both play the same stretches
// with the same windows and lengths, and within a stretch the two envelopes correlate at 0.973
// at the lowest (houzparti_i, both ways) and their levels lie within 1.34 dB (a quiet stretch
// of africa_dynamic_base; 0.56 dB at most in the loud ones); single windows differ by up to
// 17% of the loudest (wide.mtm), where the two versions differ on a note's first moments.
const CURVE_MIN_CORRELATION = 0.95;
const CURVE_MAX_LEVEL_DB = 2;

// Two renderings of one file, stretch by stretch as the judge compares them, with silence and
// flatness judged against the loudest stretch of the second: the lowest correlation and the
// widest level difference, or { structure } when they play different stretches or windows.
function curveFigures(page, native) {
    const shape = (rendering) => rendering.stretches.map((s) => `${s.order}:${s.rms.length}`).join(" ");
    if (shape(page) !== shape(native)) {
        return { structure: `${shape(page)} in the page, ${shape(native)} natively` };
    }
    const meanSquare = (values) => values.reduce((sum, v) => sum + v * v, 0) / Math.max(1, values.length);
    const mean = (values) => values.reduce((sum, v) => sum + v, 0) / Math.max(1, values.length);
    const loudest = Math.max(0, ...native.stretches.map((s) => Math.sqrt(meanSquare(s.rms))));
    let correlation = 1;
    let levelDb = 0;
    native.stretches.forEach((stretch, k) => {
        const a = page.stretches[k].rms;
        const b = stretch.rms;
        const [powerA, powerB] = [meanSquare(a), meanSquare(b)];
        if (Math.max(powerA, powerB) >= (loudest * 0.01) ** 2) {
            levelDb = Math.max(levelDb, Math.abs(10 * Math.log10(Math.max(powerA, 1e-20) / Math.max(powerB, 1e-20))));
        }
        const [meanA, meanB] = [mean(a), mean(b)];
        let covariance = 0;
        let varianceA = 0;
        let varianceB = 0;
        a.forEach((value, i) => {
            covariance += (value - meanA) * (b[i] - meanB);
            varianceA += (value - meanA) ** 2;
            varianceB += (b[i] - meanB) ** 2;
        });
        const flat = (loudest * 0.02) ** 2 * a.length;
        if (varianceA > flat || varianceB > flat) {
            correlation = Math.min(
                correlation,
                varianceA > 0 && varianceB > 0 ? covariance / Math.sqrt(varianceA * varianceB) : 0,
            );
        }
    });
    return { correlation, levelDb };
}

// The curves of the files as native libopenmpt renders them, by openmpt_curves; null when it
// refuses the file.
function nativeCurves(file) {
    const run = spawnSync(process.env.RETRAK_OPENMPT_CURVES, [file], { encoding: "utf8" });
    return run.status === 0 ? JSON.parse(run.stdout) : null;
}

// Unfolds every row's player and waits until its curves are drawn.
async function openPlayers(page, timeout = 180000) {
    await page.$$eval("#song-list details.listen", (all) => all.forEach((details) => (details.open = true)));
    await page.waitForFunction(
        () =>
            Array.from(document.querySelectorAll("#song-list .player")).every(
                (box) => box.dataset.curves === "ready" || box.dataset.state === "failed",
            ),
        null,
        { timeout, polling: 100 },
    );
}

// Both songs of every row, as the page renders them offline for its curves, against native
// libopenmpt rendering the same MTM and retrak's S3M of it; and the line under the curves says
// what the curves show.
async function hearing(page) {
    if (!process.env.RETRAK_OPENMPT_CURVES) {
        console.log("web: hearing: SKIPPED: no native libopenmpt to hold the page's curves against");
        return;
    }
    const collection = fs.existsSync(corpusDir)
        ? songsIn(corpusDir).filter((file) => /\.mtm$/i.test(file))
        : [];
    if (collection.length === 0) {
        console.log(`web: no song collection at ${corpusDir}: hearing on the song set alone`);
    }
    const songs = [...songsIn(songDir), ...collection].filter(
        (song) => /\.mtm$/i.test(song) && native(song, false).status === 0 && !native(song, false).cutShort,
    );
    let lowest = 1;
    let widest = 0;
    let refused = 0;
    for (let at = 0; at < songs.length; at += 8) {
        const group = songs.slice(at, at + 8);
        await convertFiles(page, group);
        await openPlayers(page);
        const rows = await page.$$("#song-list .song");
        for (let i = 0; i < group.length; i++) {
            const song = group[i];
            const name = path.basename(song);
            const shown = await rows[i].$eval(".player", (box) => ({
                state: box.dataset.state,
                curves: box.retrakCurves,
                differing: box.dataset.differing,
                likeness: box.querySelector(".likeness")?.textContent,
                error: box.querySelector(".error")?.textContent,
            }));
            const s3m = path.join(work, "hearing", name.replace(/\.mtm$/i, ".s3m"));
            writeFile(s3m, native(song, false).output);
            const expected = { mtm: nativeCurves(song), s3m: nativeCurves(s3m) };
            // A song libopenmpt will not load is one the page says it cannot play.
            if (expected.mtm === null || expected.s3m === null) {
                check(
                    shown.state === "failed" && /libopenmpt does not play it/.test(shown.error),
                    `hearing: ${name}: native libopenmpt refuses it, the page's player is ${shown.state}`,
                );
                refused++;
                continue;
            }
            if (!check(shown.curves, `hearing: ${name}: no curves (${shown.state}: ${shown.error || shown.likeness})`)) {
                continue;
            }
            for (const version of ["mtm", "s3m"]) {
                const label = `${name} as ${version.toUpperCase()}`;
                const figures = curveFigures(shown.curves[version], expected[version]);
                if (!check(!figures.structure, `hearing: ${label}: ${figures.structure}`)) {
                    continue;
                }
                check(
                    figures.correlation >= CURVE_MIN_CORRELATION && figures.levelDb <= CURVE_MAX_LEVEL_DB,
                    `hearing: ${label}: the page's curves correlate ${figures.correlation.toFixed(3)} with ` +
                        `native libopenmpt's at ${figures.levelDb.toFixed(2)} dB`,
                );
                check(
                    Math.abs(shown.curves[version].seconds - expected[version].seconds) < 0.01,
                    `hearing: ${label}: ${shown.curves[version].seconds} s in the page, ${expected[version].seconds} s natively`,
                );
                lowest = Math.min(lowest, figures.correlation);
                widest = Math.max(widest, figures.levelDb);
            }
            const verdict = shown.curves.verdict;
            const differing = verdict.structure ? -1 : verdict.stretches.filter((s) => s.differs).length;
            check(String(differing) === shown.differing, `hearing: ${name}: data-differing is ${shown.differing}`);
            check(
                differing === 0 ? /^They sound alike: /.test(shown.likeness) : !/^They sound alike/.test(shown.likeness),
                `hearing: ${name}: ${differing} stretches differ, but the page says "${shown.likeness}"`,
            );
        }
    }
    console.log(
        `web: hearing: ${songs.length - refused} songs as MTM and S3M (${refused} refused by libopenmpt ` +
            `natively and in the page), the page's curves against native libopenmpt's: correlation ` +
            `${lowest.toFixed(3)} at the lowest, levels within ${widest.toFixed(2)} dB`,
    );
}

// Polls the player's figures until ready(facts) holds, and returns them.
async function playerWhen(page, ready, what, timeout = 10000) {
    const started = Date.now();
    for (;;) {
        const facts = await page.$eval("#song-list .player", (box) => ({ ...box.dataset }));
        if (ready(facts)) {
            return facts;
        }
        if (Date.now() - started > timeout) {
            throw new Error(`the player never ${what}: ${JSON.stringify(facts)}`);
        }
        await page.waitForTimeout(25);
    }
}

// One song played: sound comes out of the MTM and then of the S3M, the switch keeps the
// position as it plays and as it stands, pause holds it and seeking moves it.
async function playing(page) {
    await convertFiles(page, [path.join(songDir, "DEMO.MTM")]);
    await openPlayers(page);
    const pressed = (version) =>
        page.$eval(`#song-list .player button[data-version=${version}]`, (b) => b.getAttribute("aria-pressed"));
    check((await pressed("mtm")) === "true", "playing: the MTM is not the one heard first");
    await page.click("#song-list .player .play");
    const heard = (version) => (facts) =>
        facts.state === "playing" && facts.heard === version && Number(facts.level) > 0.001;
    const before = await playerWhen(page, heard("mtm"), "played the MTM aloud");
    await page.click("#song-list .player button[data-version=s3m]");
    const switched = await playerWhen(page, (facts) => facts.heard === "s3m", "switched to the S3M");
    const step = Number(switched.position) - Number(before.position);
    // The two reads are a few of the page's ticks apart: the position goes on, no more.
    check(step >= 0 && step < 0.5, `playing: the switch moved the position by ${step} s`);
    check((await pressed("s3m")) === "true", "playing: the S3M button is not pressed after the switch");
    await playerWhen(
        page,
        (facts) => heard("s3m")(facts) && Number(facts.position) > Number(switched.position) + 0.2,
        "played on in the S3M",
    );
    await page.click("#song-list .player .play");
    const paused = await playerWhen(page, (facts) => facts.state === "paused", "paused");
    await page.waitForTimeout(300);
    const still = await playerWhen(page, () => true, "");
    check(still.position === paused.position, `playing: paused at ${paused.position}, then at ${still.position}`);
    // Switched while paused, nothing moves.
    await page.click("#song-list .player button[data-version=mtm]");
    const back = await playerWhen(page, (facts) => facts.heard === "mtm", "switched back to the MTM");
    check(back.position === paused.position, `playing: switched while paused, ${paused.position} became ${back.position}`);
    await page.$eval("#song-list .player .seek", (seek) => {
        seek.value = "20";
        seek.dispatchEvent(new Event("change"));
    });
    const sought = await playerWhen(page, (facts) => Math.abs(Number(facts.position) - 20) < 0.05, "sought to 20 s");
    check(sought.state === "paused", `playing: seeking while paused left it ${sought.state}`);
    await page.click("#song-list .player .play");
    const resumed = await playerWhen(page, heard("mtm"), "played on from 20 s");
    const from = Number(resumed.position);
    check(from >= 20 && from < 21, `playing: played on from 20 s at ${from} s`);
    await page.click("#song-list .player .play");
    console.log("web: playing: both heard, the switch keeps the position, pause and seek hold it");
}

// A few songs, one refused and two of one output name, shown on a desktop window and a phone; nothing may stick out sideways.
async function screenshots(page) {
    const notes = writeFile(path.join(work, "shots", "NOTES.TXT"), "just some notes\n");
    const twin = writeFile(path.join(work, "shots", "DEMO.V2.MTM"), fs.readFileSync(path.join(songDir, "DEMO.MTM")));
    const songs = [path.join(songDir, "DEMO.MTM"), twin, path.join(songDir, "loops.mtm"), notes];
    await convertFiles(page, songs, { shrink: true });
    // The list of changes and the players unfolded, so that they are laid out and seen too.
    await page.$$eval("#song-list details.changes", (all) => all.forEach((details) => (details.open = true)));
    await openPlayers(page);
    // Shrunk by -r, loops.mtm's long samples sound otherwise (its first order correlates at 0.8):
    // the page shades that and says so; the demo shrinks nothing and sounds alike.
    const likeness = await page.$$eval("#song-list .song", (rows) =>
        rows.map((row) => row.querySelector(".player")?.dataset.differing ?? null),
    );
    check(likeness[0] === "0", `screenshots: DEMO.MTM has ${likeness[0]} stretches sounding different`);
    check(Number(likeness[2]) > 0, `screenshots: loops.mtm with -r has ${likeness[2]} stretches sounding different`);
    await page.setViewportSize({ width: 1000, height: 900 });
    const desktop = path.join(pageDir, "screenshot.png");
    await page.screenshot({ path: desktop, fullPage: true });
    await page.setViewportSize({ width: 390, height: 844 });
    const overflow = await page.evaluate(
        () => document.documentElement.scrollWidth - document.documentElement.clientWidth,
    );
    check(overflow <= 0, `phone: the page is ${overflow} px wider than a 390 px screen`);
    const phone = path.join(pageDir, "screenshot-phone.png");
    await page.screenshot({ path: phone, fullPage: true });
    await page.setViewportSize({ width: 1000, height: 800 });
    console.log(`web: screenshots: ${desktop} and ${phone}`);
}

// Requests the page made that were not its own files (or data: and blob: addresses).
function foreignRequests(seen, origin) {
    return seen.requests.filter(
        (url) => !url.startsWith(origin) && !url.startsWith("data:") && !url.startsWith("blob:"),
    );
}

function servePage() {
    const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
    const server = http.createServer((request, response) => {
        const name = decodeURIComponent(new URL(request.url, "http://x").pathname);
        const file = path.join(pageDir, name === "/" ? "index.html" : name);
        if (!file.startsWith(pageDir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
        fs.createReadStream(file).pipe(response);
    });
    return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function main() {
    fs.mkdirSync(work, { recursive: true });
    const context = await launchBrowser(path.join(work, "profile"));
    try {
        const fileUrl = pathToFileURL(path.join(pageDir, "index.html")).href;
        const { page, seen } = await openPage(context, fileUrl);
        // RETRAK_WEB_CASES=corpus,drop runs only those.
        const only = process.env.RETRAK_WEB_CASES?.split(",");
        const cases = [
            songSet,
            changes,
            corpus,
            notMtm,
            downloadAll,
            buttons,
            folder,
            drop,
            unforeseenFailure,
            keyboard,
            hearing,
            playing,
            screenshots,
        ];
        for (const run of cases.filter((c) => !only || only.includes(c.name))) {
            try {
                await run(page);
            } catch (error) {
                check(false, `${run.name}: ${error.stack}`);
            }
        }
        const foreign = foreignRequests(seen, "file://");
        check(foreign.length === 0, `from a folder the page asked for ${foreign.join(", ")}`);
        check(seen.errors.length === 0, `the page reported: ${seen.errors.join("; ")}`);
        await page.close();

        const server = await servePage();
        try {
            const origin = `http://127.0.0.1:${server.address().port}/`;
            const served = await openPage(context, origin);
            const demo = path.join(songDir, "DEMO.MTM");
            await convertFiles(served.page, [demo]);
            await verifyRows(served.page, "served", [demo], false);
            const foreignServed = foreignRequests(served.seen, origin);
            check(foreignServed.length === 0, `served, the page asked for ${foreignServed.join(", ")}`);
            check(served.seen.errors.length === 0, `served, the page reported: ${served.seen.errors.join("; ")}`);
        } finally {
            server.close();
        }
    } finally {
        await context.close();
    }
    console.log(`web: ${checks} checks, ${failures} failed`);
    if (failures > 0) {
        process.exit(1);
    }
    console.log("web: the page converts as retrak does");
}

main().catch((error) => {
    console.log(`web: FAIL ${error.stack}`);
    process.exit(1);
});
