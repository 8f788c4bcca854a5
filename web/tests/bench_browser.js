// The benchmark's browser row: the page, opened from its folder in the system's Chromium,
// converts one song again and again. Prints one line per timed run, the milliseconds from the
// page receiving the file to its download being ready, as the page measures them.
//
//   node bench_browser.js SONG RUNS [-r]   with RETRAK_NODE_MODULES, RETRAK_PAGE_DIR,
//   RETRAK_WORK (scratch space) and, to check the first conversion, RETRAK_EXPECTED (the file
//   retrak wrote for the song) set.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { pathToFileURL } = require("node:url");

const { launchBrowser, openPage, convertFiles } = require("./page_driver.js");

const WARMUP_RUNS = 2;

async function main() {
    const [song, runsText, flag] = process.argv.slice(2);
    const runs = Number(runsText);
    if (!song || !(runs > 0)) {
        throw new Error("usage: node bench_browser.js SONG RUNS [-r]");
    }
    const shrink = flag === "-r";
    const pageDir = path.resolve(process.env.RETRAK_PAGE_DIR);
    const work = path.resolve(process.env.RETRAK_WORK);
    const context = await launchBrowser(path.join(work, "bench-profile"));
    try {
        const { page } = await openPage(context, pathToFileURL(path.join(pageDir, "index.html")).href);
        for (let run = 0; run < WARMUP_RUNS + runs; run++) {
            await convertFiles(page, [song], { shrink });
            const row = await page.$("#song-list .song");
            const facts = await row.evaluate((node) => ({ ...node.dataset }));
            if (facts.state !== "converted") {
                throw new Error(`the page did not convert ${song}: ${await row.textContent()}`);
            }
            // A fast wrong answer is no answer: the first download must be retrak's bytes.
            if (run === 0 && process.env.RETRAK_EXPECTED) {
                const [download] = await Promise.all([
                    page.waitForEvent("download"),
                    page.click("#song-list a[download]"),
                ]);
                const bytes = fs.readFileSync(await download.path());
                await download.delete();
                if (!bytes.equals(fs.readFileSync(process.env.RETRAK_EXPECTED))) {
                    throw new Error(`the page's conversion of ${song} differs from retrak's`);
                }
            }
            if (run >= WARMUP_RUNS) {
                console.log(
                    `${facts.totalMs} read ${facts.readMs} convert ${facts.convertMs} deliver ${facts.deliverMs}`,
                );
            }
        }
    } finally {
        await context.close();
    }
}

main().catch((error) => {
    console.error(`browser bench: ${error.message}`);
    process.exit(1);
});
