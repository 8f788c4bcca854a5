// The page: songs chosen or dropped are listed here, converted one at a time by convert.js
// and offered back as downloads. Nothing is sent anywhere; the page's content security policy
// forbids it.
(function () {
    "use strict";

    const ui = {
        files: document.getElementById("files"),
        folder: document.getElementById("folder"),
        shrink: document.getElementById("shrink"),
        dropZone: document.getElementById("drop-zone"),
        list: document.getElementById("song-list"),
        tally: document.getElementById("tally"),
        downloadAll: document.getElementById("download-all"),
        clear: document.getElementById("clear"),
        version: document.getElementById("version"),
        loadError: document.getElementById("load-error"),
    };

    // One entry per song in the list: where it came from, its row, its latest conversion.
    const songs = [];
    let converter = null;
    // Conversions run one at a time, in the order songs arrived.
    let queue = Promise.resolve();

    const numberFormat = new Intl.NumberFormat("en");

    const { element } = RetrakPlay;

    function plural(count, word) {
        return `${numberFormat.format(count)} ${word}${count === 1 ? "" : "s"}`;
    }

    function stopListening(song) {
        if (song.listening) {
            song.listening.destroy();
            song.listening = null;
        }
    }

    // A row's data-state is waiting, converting, converted, warning (converted from a file cut
    // short) or failed.
    function showPending(song, state, text) {
        stopListening(song);
        if (song.url) {
            URL.revokeObjectURL(song.url);
            song.url = null;
        }
        song.row.dataset.state = state;
        song.row.replaceChildren(element("h3", "file", song.path), element("p", "outcome", text));
    }

    function addSong(file, path) {
        const song = {
            file,
            path,
            row: element("li", "song"),
            result: null,
            url: null,
            listening: null,
            generation: 0,
        };
        showPending(song, "waiting", "Waiting…");
        ui.list.append(song.row);
        songs.push(song);
        return song;
    }

    // What the conversion wrote otherwise than the MTM says, folded: a line per kind in retrak's
    // words, marked by whether it plays differently, linked to where conversion.html explains
    // it. The outcome line already tells of a file cut short.
    function showChanges(row, changes) {
        const told = changes.filter((change) => change.name !== "cut-short");
        if (told.length === 0) {
            return;
        }
        const differing = told.filter((change) => change.playsDifferently).length;
        const details = element("details", "changes");
        details.dataset.playsDifferently = String(differing);
        const kinds = plural(told.length, "change");
        details.append(
            element(
                "summary",
                "",
                differing === 0
                    ? `What the conversion changed: ${kinds}, all playing the same`
                    : `What the conversion changed: ${kinds}, ${differing} playing differently`,
            ),
        );
        const list = element("ul");
        for (const change of told) {
            const item = element("li", change.playsDifferently ? "plays-differently" : "plays-same");
            item.dataset.kind = change.name;
            const link = element("a", "", change.text);
            link.href = `conversion.html#${change.name}`;
            link.target = "_blank";
            link.rel = "noopener";
            item.append(
                element("span", "mark", change.playsDifferently ? "Plays differently" : "Plays the same"),
                " ",
                link,
            );
            list.append(item);
        }
        details.append(list);
        row.append(details);
    }

    function showResult(song, result) {
        const { row } = song;
        row.replaceChildren(element("h3", "file", song.path));
        if (result.songName !== "" || result.patternCount > 0 || result.sampleCount > 0) {
            const summary = element("dl", "summary");
            for (const [label, value] of [
                ["Song", `“${result.songName}”`],
                ["Patterns", numberFormat.format(result.patternCount)],
                ["Samples", numberFormat.format(result.sampleCount)],
                ["Orders", numberFormat.format(result.orderCount)],
            ]) {
                const item = element("div");
                item.append(element("dt", "", label), element("dd", "", value));
                summary.append(item);
            }
            row.append(summary);
        }
        if (result.status === 0) {
            const outputName = song.outputName;
            let text = `Converted: ${plural(result.outputSize, "byte")}.`;
            if (result.missingInputBytes > 0) {
                text =
                    `Converted, but the file is cut short: ${plural(result.missingInputBytes, "byte")} ` +
                    `missing, read as silence (${plural(result.outputSize, "byte")}).`;
            }
            if (result.shrunk.length > 0) {
                const which = result.shrunk.length === 1 ? "sample" : "samples";
                text += ` Shrank ${which} ${result.shrunk.join(", ")} to 64000 bytes.`;
            }
            row.append(element("p", "outcome", text));
            song.url = URL.createObjectURL(result.output);
            const link = element("a", "download", `Download ${outputName}`);
            link.href = song.url;
            link.download = outputName;
            row.append(link);
            song.listening = RetrakPlay.attach(row, song.file, result.output);
            showChanges(row, result.changes);
        } else {
            const error = element("p", "error", result.reason);
            error.setAttribute("role", "alert");
            row.append(error);
        }
        if (result.console !== "") {
            const details = element("details", "console");
            details.append(element("summary", "", "What retrak printed"), element("pre", "", result.console));
            row.append(details);
        }
    }

    async function convertSong(song, generation) {
        // A later change of the setting queued this song again; that run shows the result.
        if (generation !== song.generation) {
            return;
        }
        const shrink = ui.shrink.checked;
        showPending(song, "converting", "Converting…");
        // Let the browser show the row before a song read whole holds the thread. One converted
        // from its first part holds it for a moment at a time, and the row shows while the
        // file is read.
        if (!converter.readsPart(song.file)) {
            await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        }
        const timing = {};
        let result;
        try {
            result = await converter.convertFile(song.path, song.file, shrink, timing);
        } catch (error) {
            // Whatever went wrong, it is this song's failure: the songs after it still convert.
            result = converter.failure(`Could not convert ${song.path}: ${error.message}`);
        }
        if (generation !== song.generation) {
            return;
        }
        song.result = result;
        showResult(song, result);
        // For the benchmark: the time from the song's arrival (or the box's change) to the
        // download being ready, and its parts.
        song.row.dataset.totalMs = (performance.now() - song.queuedAt).toFixed(2);
        for (const [stage, ms] of Object.entries(timing)) {
            song.row.dataset[`${stage}Ms`] = ms.toFixed(2);
        }
        song.row.dataset.state =
            result.status !== 0 ? "failed" : result.missingInputBytes > 0 ? "warning" : "converted";
        updateTally();
    }

    function enqueue(songsToConvert) {
        document.body.setAttribute("aria-busy", "true");
        for (const song of songsToConvert) {
            song.queuedAt = performance.now();
            const generation = ++song.generation;
            queue = queue.then(() => convertSong(song, generation));
        }
        queue = queue.then(() => {
            document.body.removeAttribute("aria-busy");
            updateTally();
        });
        updateTally();
        return queue;
    }

    function addFiles(entries) {
        const added = entries.map(({ file, path }) => {
            const song = addSong(file, path);
            song.outputName = converter.outputNameFor(path.slice(path.lastIndexOf("/") + 1));
            song.archiveName = converter.outputNameFor(path);
            return song;
        });
        return enqueue(added);
    }

    function updateTally() {
        const done = songs.filter((song) => song.result !== null);
        const converted = done.filter((song) => song.result.status === 0).length;
        const failed = done.length - converted;
        const waiting = songs.length - done.length;
        if (songs.length === 0) {
            ui.tally.textContent = "No songs yet.";
        } else {
            const parts = [`${plural(converted, "song")} converted`];
            if (failed > 0) {
                parts.push(`${numberFormat.format(failed)} refused`);
            }
            if (waiting > 0) {
                parts.push(`${numberFormat.format(waiting)} to go`);
            }
            ui.tally.textContent = parts.join(", ") + ".";
        }
        // A zip made while songs are still converting would lack them without a word: the
        // button waits until every song is done, and a zip needs two songs to be worth it.
        ui.downloadAll.hidden = converted < 2 || waiting > 0;
        ui.clear.hidden = songs.length === 0;
        ui.clear.textContent = waiting > 0 ? "Stop and clear the list" : "Clear the list";
        markSharedNames();
    }

    // Songs that retrak would write to one file say so on their rows, with the name each
    // gets in the zip.
    function markSharedNames() {
        const converted = songs.filter((song) => song.result && song.result.status === 0);
        const zipNames = uniqueArchiveNames(converted);
        const byName = new Map();
        converted.forEach((song, i) => {
            song.zipName = zipNames[i];
            const key = song.archiveName.toLowerCase();
            byName.set(key, [...(byName.get(key) || []), song]);
        });
        const notes = new Map();
        for (const group of byName.values()) {
            if (group.length < 2) {
                continue;
            }
            for (const song of group) {
                const others = group.filter((other) => other !== song).map((other) => other.path);
                notes.set(
                    song,
                    `${others.join(", ")} ${others.length === 1 ? "has" : "have"} the same ` +
                        `output name, ${song.archiveName}. In the zip this one is ${song.zipName}.`,
                );
            }
        }
        // Only rows whose note changes are touched: this runs after every song of a long list.
        for (const song of songs) {
            const text = notes.get(song) ?? null;
            const shown = song.note && song.note.parentNode === song.row ? song.note : null;
            if ((shown ? shown.textContent : null) === text) {
                continue;
            }
            shown?.remove();
            song.note = null;
            if (text !== null) {
                song.note = element("p", "shared-name", text);
                song.row.querySelector(".outcome").after(song.note);
            }
        }
    }

    // In the zip each song keeps its folder; two songs that retrak would write to the same
    // name (SONG.MTM and SONG.V2.MTM) get a number rather than one hiding the other.
    function uniqueArchiveNames(convertedSongs) {
        const taken = new Set();
        return convertedSongs.map((song) => {
            let name = song.archiveName;
            const stem = name.replace(/\.s3m$/, "");
            for (let n = 2; taken.has(name.toLowerCase()); n++) {
                name = `${stem}-${n}.s3m`;
            }
            taken.add(name.toLowerCase());
            return name;
        });
    }

    async function downloadAll() {
        const converted = songs.filter((song) => song.result && song.result.status === 0);
        if (converted.length === 0 || songs.some((song) => song.result === null)) {
            return;
        }
        const names = uniqueArchiveNames(converted);
        const files = [];
        for (let i = 0; i < converted.length; i++) {
            files.push({
                name: names[i],
                data: new Uint8Array(await converted[i].result.output.arrayBuffer()),
            });
        }
        let parts;
        try {
            parts = RetrakZip.storedZipParts(files);
        } catch (error) {
            ui.tally.textContent = error.message;
            return;
        }
        const url = URL.createObjectURL(new Blob(parts, { type: "application/zip" }));
        const link = element("a");
        link.href = url;
        link.download = "retrak-s3m.zip";
        document.body.append(link);
        link.click();
        link.remove();
        // The download has its own copy once it starts.
        setTimeout(() => URL.revokeObjectURL(url), 60000);
    }

    function clearSongs() {
        for (const song of songs) {
            song.generation++; // a conversion still queued for it is dropped
            stopListening(song);
            if (song.url) {
                URL.revokeObjectURL(song.url);
            }
        }
        songs.length = 0;
        ui.list.replaceChildren();
        updateTally();
        ui.files.focus();
    }

    const isMtmName = (name) => /\.mtm$/i.test(name);

    // Files picked one by one are all converted, as retrak converts whatever it is given;
    // from folders only the .mtm files are taken.
    function fromFileInput(input, fromFolder) {
        const entries = Array.from(input.files, (file) => ({
            file,
            path: file.webkitRelativePath || file.name,
        }))
            .filter((entry) => !fromFolder || isMtmName(entry.file.name))
            .sort((a, b) => (fromFolder ? a.path.localeCompare(b.path) : 0));
        input.value = "";
        return addFiles(entries);
    }

    function readAllEntries(directory) {
        const reader = directory.createReader();
        const all = [];
        return new Promise((resolve, reject) => {
            const next = () =>
                reader.readEntries((batch) => {
                    if (batch.length === 0) {
                        resolve(all);
                    } else {
                        all.push(...batch);
                        next();
                    }
                }, reject);
            next();
        });
    }

    async function walkEntry(entry, insideFolder, found) {
        if (entry.isFile) {
            if (!insideFolder || isMtmName(entry.name)) {
                const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
                found.push({ file, path: entry.fullPath.replace(/^\//, "") });
            }
        } else if (entry.isDirectory) {
            const children = await readAllEntries(entry);
            children.sort((a, b) => a.name.localeCompare(b.name));
            for (const child of children) {
                await walkEntry(child, true, found);
            }
        }
    }

    async function onDrop(event) {
        event.preventDefault();
        ui.dropZone.classList.remove("dragging");
        const items = Array.from(event.dataTransfer.items || []);
        const entries = items.map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry());
        if (entries.length > 0 && entries.every((entry) => entry)) {
            const found = [];
            for (const entry of entries) {
                await walkEntry(entry, false, found);
            }
            return addFiles(found);
        }
        return addFiles(Array.from(event.dataTransfer.files, (file) => ({ file, path: file.name })));
    }

    function wireUp() {
        ui.files.addEventListener("change", () => fromFileInput(ui.files, false));
        ui.folder.addEventListener("change", () => fromFileInput(ui.folder, true));
        // A new setting applies to every song in the list, so each row and link always
        // matches the box as it is.
        ui.shrink.addEventListener("change", () => {
            for (const song of songs) {
                song.result = null;
                showPending(song, "waiting", "Waiting…");
            }
            enqueue(songs.slice());
        });
        ui.downloadAll.addEventListener("click", downloadAll);
        ui.clear.addEventListener("click", clearSongs);
        // Dropping anywhere on the page works; the zone only shows where.
        document.addEventListener("dragover", (event) => {
            event.preventDefault();
            ui.dropZone.classList.add("dragging");
        });
        document.addEventListener("dragleave", (event) => {
            if (event.relatedTarget === null) {
                ui.dropZone.classList.remove("dragging");
            }
        });
        document.addEventListener("drop", onDrop);
        if (!("webkitdirectory" in ui.folder)) {
            ui.folder.closest(".picker").hidden = true;
        }
    }

    createRetrakModule()
        .then((module) => {
            converter = RetrakConvert.makeConverter(module);
            ui.version.textContent = converter.version;
            wireUp();
            for (const input of [ui.files, ui.folder, ui.shrink]) {
                input.disabled = false;
            }
            updateTally();
            document.documentElement.dataset.ready = "true";
        })
        .catch((error) => {
            ui.loadError.hidden = false;
            ui.loadError.textContent = `The converter could not start in this browser: ${error.message}`;
        });
})();

