// The npm package as a project installs it: the packed tarball installed into an empty folder,
// then every song converted through `import { convert } from "retrak"`, with and without
// shrinking, byte for byte as the native retrak converts it; the example of docs/library.md run
// as written; each kind of change reported as retrak reports it. Nothing but data: addresses
// may be fetched.
//   RETRAK_NPM_TARBALL=... RETRAK_BINARY=... RETRAK_SONGS=DIR RETRAK_CHANGE_SONGS=DIR
//   [RETRAK_CORPUS=DIR]
//   RETRAK_LIBRARY_DOC=docs/library.md RETRAK_WORK=DIR node --test web/npm/test/package_test.mjs
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";

const tarball = path.resolve(process.env.RETRAK_NPM_TARBALL);
const retrak = path.resolve(process.env.RETRAK_BINARY);
const work = path.resolve(process.env.RETRAK_WORK);
const app = path.join(work, "app");

function songsIn(dir) {
    if (!dir || !fs.existsSync(dir)) {
        return [];
    }
    return fs
        .readdirSync(dir)
        .filter((name) => /\.mtm$/i.test(name))
        .sort()
        .map((name) => path.join(dir, name));
}

// What retrak makes of the song, run in a folder of its own: its status, its last line, and
// the output file when it wrote one.
function retrakConversion(song, shrink) {
    const name = path.basename(song);
    const folder = fs.mkdtempSync(path.join(work, "retrak-"));
    fs.copyFileSync(song, path.join(folder, name));
    const run = spawnSync(retrak, shrink ? [name, "-r"] : [name], { cwd: folder });
    const output = path.join(folder, name.replace(/\..*$/, "") + ".s3m");
    const notePrefix = `retrak: note: ${name}: `;
    return {
        status: run.status,
        console: run.stdout.toString("latin1"),
        notes: run.stderr
            .toString("latin1")
            .split("\n")
            .filter((line) => line.startsWith(notePrefix))
            .map((line) => line.slice(notePrefix.length)),
        s3m: run.status === 0 ? fs.readFileSync(output) : null,
    };
}

// The package installed as a user installs it, from the tarball alone.
function installPackage() {
    fs.rmSync(app, { recursive: true, force: true });
    fs.mkdirSync(app, { recursive: true });
    fs.writeFileSync(
        path.join(app, "package.json"),
        JSON.stringify({ name: "retrak-user", private: true, type: "module" }),
    );
    execFileSync(
        "npm",
        ["install", "--offline", "--no-audit", "--no-fund", "--ignore-scripts", tarball],
        { cwd: app, stdio: ["ignore", "ignore", "inherit"] },
    );
    // Imported from inside the user's folder, so "retrak" resolves as it does for the user.
    fs.writeFileSync(path.join(app, "use.mjs"), 'export * from "retrak";\n');
}

test("the packed npm package converts as retrak does", async (t) => {
    installPackage();
    const installed = path.join(app, "node_modules", "retrak");
    const manifest = JSON.parse(fs.readFileSync(path.join(installed, "package.json"), "utf8"));
    assert.equal(manifest.name, "retrak");
    assert.equal(manifest.type, "module");
    for (const file of ["index.d.ts", "README.md", "LICENSE", manifest.types]) {
        assert.ok(fs.existsSync(path.join(installed, file)), `the package has ${file}`);
    }
    const declarations = fs.readFileSync(path.join(installed, "index.d.ts"), "utf8");
    for (const name of ["convert", "outputName", "version", "shrinkLongSamples", "s3m"]) {
        assert.match(declarations, new RegExp(`\\b${name}\\b`), `index.d.ts declares ${name}`);
    }

    const fetched = [];
    const realFetch = globalThis.fetch;
    globalThis.fetch = (address, ...rest) => {
        fetched.push(String(address).slice(0, 40));
        return realFetch(address, ...rest);
    };
    const retrakModule = await import(pathToFileURL(path.join(app, "use.mjs")).href);
    assert.equal(await retrakModule.version(), manifest.version);
    assert.equal(await retrakModule.outputName("music/SONG.V2.MTM"), "music/SONG.s3m");
    // What is not what each takes is refused, not converted as its String().
    for (const wrong of [undefined, 42, { name: "SONG.MTM" }]) {
        await assert.rejects(retrakModule.outputName(wrong), TypeError);
    }
    for (const wrong of [undefined, "SONG.MTM", [77, 84, 77]]) {
        await assert.rejects(retrakModule.convert(wrong), TypeError);
    }

    const songs = [...songsIn(process.env.RETRAK_SONGS), ...songsIn(process.env.RETRAK_CORPUS)];
    if (songsIn(process.env.RETRAK_CORPUS).length === 0) {
        t.diagnostic("the shared collection is not beside the project: the song set alone");
    }
    assert.ok(songs.length > 0, "songs to convert");
    let shrunk = 0;
    for (const song of songs) {
        const bytes = fs.readFileSync(song);
        for (const shrink of [false, true]) {
            const label = `${path.basename(song)}${shrink ? " -r" : ""}`;
            const expected = retrakConversion(song, shrink);
            const result = await retrakModule.convert(bytes, {
                shrinkLongSamples: shrink,
                name: path.basename(song),
            });
            assert.equal(result.status, expected.status === 0 ? 0 : 1, `${label}: status`);
            if (result.status === 0) {
                assert.ok(result.s3m instanceof Uint8Array, `${label}: s3m is bytes`);
                assert.ok(Buffer.from(result.s3m).equals(expected.s3m), `${label}: the bytes`);
                assert.equal(result.outputBytes, expected.s3m.length, `${label}: outputBytes`);
                assert.equal(result.reason, "", `${label}: no reason`);
                shrunk += result.shrunkSamples.length;
            } else {
                assert.equal(result.s3m.length, 0, `${label}: no bytes after a failure`);
                assert.ok(expected.console.includes(result.reason), `${label}: ${result.reason}`);
            }
            assert.equal(result.inputBytes, bytes.length, `${label}: inputBytes`);
        }
    }
    t.diagnostic(`${songs.length} songs, plain and with -r; ${shrunk} samples shrunk`);

    // An ArrayBuffer serves as well as a Buffer.
    const demo = fs.readFileSync(songs[0]);
    const fromBuffer = await retrakModule.convert(
        demo.buffer.slice(demo.byteOffset, demo.byteOffset + demo.length),
    );
    assert.equal(fromBuffer.status, retrakConversion(songs[0], false).status === 0 ? 0 : 1);
    const notASong = await retrakModule.convert(new Uint8Array([1, 2, 3]), { name: "x.bin" });
    assert.equal(notASong.status, 1);
    assert.equal(notASong.reason, "x.bin is not of a known format");

    globalThis.fetch = realFetch;
    assert.deepEqual(
        fetched.filter((address) => !address.startsWith("data:")),
        [],
        "nothing fetched but data: addresses",
    );
});

test("each result lists what its conversion changed, in retrak's words", async () => {
    const dir = process.env.RETRAK_CHANGE_SONGS;
    const table = JSON.parse(fs.readFileSync(path.join(dir, "changes.json"), "utf8"));
    const retrakModule = await import(pathToFileURL(path.join(app, "use.mjs")).href);
    for (const entry of table) {
        const song = path.join(dir, `${entry.name}.mtm`);
        const result = await retrakModule.convert(fs.readFileSync(song), {
            shrinkLongSamples: entry.shrink,
            name: path.basename(song),
        });
        assert.equal(result.status, 0, entry.name);
        assert.deepEqual(
            result.changes.map(({ text, ...rest }) => rest),
            entry.changes,
            `${entry.name}: the changes`,
        );
        // retrak prints each but a song's being cut short, which it warns of instead.
        assert.deepEqual(
            result.changes.filter((change) => change.name !== "cut-short").map((c) => c.text),
            retrakConversion(song, entry.shrink).notes,
            `${entry.name}: the words`,
        );
    }
    const failed = await retrakModule.convert(new Uint8Array([1, 2, 3]));
    assert.deepEqual(failed.changes, []);
});

test("the documented JavaScript example runs as written", (t) => {
    const doc = fs.readFileSync(process.env.RETRAK_LIBRARY_DOC, "utf8");
    const example = /```js\n([^`]*)```/.exec(doc);
    assert.ok(example, "docs/library.md has a js example");
    fs.writeFileSync(path.join(app, "example.mjs"), example[1]);
    const song = songsIn(process.env.RETRAK_SONGS).find((name) => /DEMO\.MTM$/.test(name));
    if (song === undefined) {
        t.skip("no DEMO.MTM in the song set");
        return;
    }
    const folder = fs.mkdtempSync(path.join(work, "example-"));
    fs.copyFileSync(song, path.join(folder, "DEMO.MTM"));
    execFileSync(process.execPath, [path.join(app, "example.mjs"), path.join(folder, "DEMO.MTM")], {
        cwd: app,
        stdio: ["ignore", "ignore", "inherit"],
    });
    const written = fs.readFileSync(path.join(folder, "DEMO.s3m"));
    assert.ok(written.equals(retrakConversion(song, false).s3m), "the example's output");
});
