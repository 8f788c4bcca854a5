// The benchmark's browser row: the page, opened from its folder in the system's Chromium,
// converts one song again and again. Prints one line per timed run, the milliseconds from the
// page receiving the file to its download being ready, as the page measures them, and then
// ("bare") the milliseconds the same browser takes, in the same round, to read the same file
// with nothing done to it: the fastest the page could be.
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

// Given a file through an input of its own, the page reads all of it the two ways the
// browser reads fastest, whole and as four streams at once (as the page's -r reading does),
// and keeps the quicker: the milliseconds from the input's change to the last byte.
async function addBareReader(page) {
    await page.evaluate(() => {
        const input = document.createElement("input");
        input.type = "file";
        input.id = "bare-read";
        input.hidden = true;
        document.body.append(input);
        // Into one buffer used again and again, as the page reads: the browser's quickest.
        const drain = async (blob) => {
            const reader = blob.stream().getReader({ mode: "byob" });
            let buffer = new ArrayBuffer(1024 * 1024);
            let bytes = 0;
            for (;;) {
                const { done, value } = await reader.read(new Uint8Array(buffer));
                if (done) {
                    return bytes;
                }
                bytes += value.length;
                buffer = value.buffer;
            }
        };
        input.addEventListener("change", async () => {
            const file = input.files[0];
            delete input.dataset.ms;
            let started = performance.now();
            const whole = await file.arrayBuffer();
            const wholeMs = performance.now() - started;
            started = performance.now();
            const share = Math.ceil(file.size / 4);
            const parts = [0, 1, 2, 3].map((i) => file.slice(i * share, (i + 1) * share));
            const streamed = (await Promise.all(parts.map(drain))).reduce((a, b) => a + b, 0);
            const streamMs = performance.now() - started;
            if (whole.byteLength !== file.size || streamed !== file.size) {
                throw new Error("the bare read came short");
            }
            input.value = "";
            input.dataset.ms = Math.min(wholeMs, streamMs).toFixed(2);
        });
    });
}

async function bareReadMs(page, song) {
    await page.setInputFiles("#bare-read", song);
    const handle = await page.waitForFunction(
        () => document.getElementById("bare-read").dataset.ms,
        null,
        { timeout: 60000, polling: 20 },
    );
    return handle.jsonValue();
}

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
        await addBareReader(page);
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
            // Read again bare at once, so that a busy machine slows both alike.
            const bareMs = await bareReadMs(page, song);
            if (run >= WARMUP_RUNS) {
                console.log(
                    `${facts.totalMs} read ${facts.readMs} convert ${facts.convertMs} ` +
                        `deliver ${facts.deliverMs} bare ${bareMs}`,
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
