// Drives the page in the system's Chromium through playwright-core, for the browser test and
// the benchmark's browser row. Playwright is found in RETRAK_NODE_MODULES (where the test step
// installed it with npm ci), Chromium on PATH or in CHROMIUM.
"use strict";

const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");

function loadPlaywright() {
    const modules = process.env.RETRAK_NODE_MODULES;
    if (!modules) {
        throw new Error("RETRAK_NODE_MODULES must name the folder holding playwright-core");
    }
    return require(path.resolve(modules, "playwright-core"));
}

function findChromium() {
    if (process.env.CHROMIUM) {
        return process.env.CHROMIUM;
    }
    for (const name of ["chromium", "chromium-browser"]) {
        try {
            return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
        } catch {
            // not this one
        }
    }
    return null;
}

// Headless, without the background traffic a closed network refuses, in a profile of its own.
// Chromium's sandbox cannot run as root, so only then is it off (Playwright passes
// --no-sandbox itself).
async function launchBrowser(userDataDir) {
    const { chromium } = loadPlaywright();
    const executablePath = findChromium();
    if (!executablePath) {
        throw new Error("no chromium on PATH (set CHROMIUM to its path)");
    }
    fs.rmSync(userDataDir, { recursive: true, force: true });
    fs.mkdirSync(userDataDir, { recursive: true });
    const args = [
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
    ];
    return chromium.launchPersistentContext(userDataDir, {
        executablePath,
        headless: true,
        chromiumSandbox: process.getuid() !== 0,
        args,
        acceptDownloads: true,
        viewport: { width: 1000, height: 800 },
    });
}

// Opens the page and waits for the converter to be ready. Every request the page makes and
// every error it meets are collected, so that a test can require there were none elsewhere.
async function openPage(context, url) {
    const page = await context.newPage();
    const seen = { requests: [], errors: [] };
    page.on("request", (request) => seen.requests.push(request.url()));
    page.on("pageerror", (error) => seen.errors.push(`page error: ${error.message}`));
    page.on("console", (message) => {
        if (message.type() === "error") {
            seen.errors.push(`console error: ${message.text()}`);
        }
    });
    await page.goto(url);
    await page.waitForSelector("html[data-ready=true]", { timeout: 30000 });
    return { page, seen };
}

// Waits until every row of the list is converted or refused, and there are count of them.
async function waitForRows(page, count, timeout = 120000) {
    await page.waitForFunction(
        (expected) => {
            const rows = document.querySelectorAll("#song-list .song");
            return (
                rows.length === expected &&
                Array.from(rows).every((row) =>
                    ["converted", "warning", "failed"].includes(row.dataset.state),
                )
            );
        },
        count,
        { timeout, polling: 20 },
    );
}

// Empties the list and sets the box, for songs to be given afresh.
async function startOver(page, shrink) {
    if (await page.isVisible("#clear")) {
        await page.click("#clear");
    }
    await page.setChecked("#shrink", shrink);
}

// Replaces the list with these files and waits for all of them.
async function convertFiles(page, files, { shrink = false } = {}) {
    await startOver(page, shrink);
    await page.setInputFiles("#files", files);
    await waitForRows(page, files.length);
}

module.exports = { launchBrowser, openPage, waitForRows, startOver, convertFiles };
