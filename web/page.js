// The page: songs chosen or dropped are read here, converted by the core compiled to
// WebAssembly (retrak.js) and offered back as downloads. Nothing is sent anywhere; the page's
// content security policy forbids it.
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

    // The upper half of code page 437, in which MTM song names were typed.
    const CP437_HIGH =
        "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐" +
        "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";

    function decodeDosText(bytes) {
        let text = "";
        for (const byte of bytes) {
            if (byte >= 0x80) {
                text += CP437_HIGH[byte - 0x80];
            } else if (byte < 0x20) {
                text += " ";
            } else {
                text += String.fromCharCode(byte);
            }
        }
        return text;
    }

    const READ_PIECE = 8 * 1024 * 1024;
    const READS_AT_ONCE = 4;
    // A song this long or longer is converted from its first part: its samples go from the
    // file to the download without being read into the page at all. Where a song's patterns
    // end is known only once its header is read, so the part is a generous guess; a song whose
    // samples -r shrinks is read as far as shrinking needs, and one that needs more is read
    // whole after all. The browser test
    // lowers both through the data-head-from and data-head-bytes attributes of <html>.
    const HEAD_FROM = 8 * 1024 * 1024;
    const HEAD_BYTES = 1024 * 1024;

    function headSetting(name, otherwise) {
        const set = document.documentElement.dataset[name];
        return set === undefined ? otherwise : Number(set);
    }

    // The core behind a few calls; every string crosses as UTF-8 in the module's memory.
    function makeConverter(module) {
        function withString(text, use) {
            const size = module.lengthBytesUTF8(text) + 1;
            const pointer = module._retrak_web_alloc(size);
            if (pointer === 0) {
                throw new Error("Out of memory");
            }
            try {
                module.stringToUTF8(text, pointer, size);
                return use(pointer);
            } finally {
                module._retrak_web_release(pointer);
            }
        }

        function outputNameFor(inputName) {
            return withString(inputName, (pointer) =>
                module.UTF8ToString(module._retrak_web_output_name(pointer)),
            );
        }

        // Reads size bytes of the file from from on into module memory in pieces, several at a
        // time: a browser reads a big file faster that way than in one piece, and never holds a
        // second copy of all of it.
        async function readIntoModule(file, from, size, pointer) {
            const pieces = [];
            for (let at = 0; at < size; at += READ_PIECE) {
                pieces.push(at);
            }
            const readPiece = async (at) => {
                const end = from + Math.min(size, at + READ_PIECE);
                const bytes = new Uint8Array(await file.slice(from + at, end).arrayBuffer());
                module.HEAPU8.set(bytes, pointer + at);
            };
            for (let i = 0; i < pieces.length; i += READS_AT_ONCE) {
                await Promise.all(pieces.slice(i, i + READS_AT_ONCE).map(readPiece));
            }
        }

        // One run of the core on the first held bytes of the file (all of them unless fromHead),
        // and behind them, when given, the stretches ranges lists ({ position, length }).
        // Returns the conversion's handle, or a failure.
        async function runCore(name, file, held, fromHead, shrink, timing, ranges = []) {
            let started = performance.now();
            const rangeBytes = ranges.reduce((sum, range) => sum + range.length, 0);
            const input = module._retrak_web_alloc(held + rangeBytes);
            const table = ranges.length ? module._retrak_web_alloc(16 * ranges.length) : 0;
            if (input === 0 || (ranges.length && table === 0)) {
                module._retrak_web_release(input);
                module._retrak_web_release(table);
                return failure(`Not enough memory to convert ${name} (${file.size} bytes).`);
            }
            let conversion = 0;
            try {
                try {
                    await readIntoModule(file, 0, held, input);
                    let at = input + held;
                    for (const range of ranges) {
                        await readIntoModule(file, range.position, range.length, at);
                        at += range.length;
                    }
                    const places = new Float64Array(module.HEAPU8.buffer, table, 2 * ranges.length);
                    ranges.forEach((range, i) => places.set([range.position, range.length], 2 * i));
                } catch (error) {
                    return failure(`Could not read ${name}: ${error.message}`);
                }
                timing.read = (timing.read || 0) + performance.now() - started;
                started = performance.now();
                conversion = withString(name, (namePointer) =>
                    ranges.length
                        ? module._retrak_web_convert_ranges(
                              namePointer,
                              input,
                              held,
                              file.size,
                              shrink ? 1 : 0,
                              table,
                              ranges.length,
                          )
                        : fromHead
                          ? module._retrak_web_convert_head(
                              namePointer,
                              input,
                              held,
                              file.size,
                              shrink ? 1 : 0,
                          )
                        : module._retrak_web_convert(namePointer, input, held, shrink ? 1 : 0),
                );
                timing.convert = (timing.convert || 0) + performance.now() - started;
            } finally {
                module._retrak_web_release(input);
                module._retrak_web_release(table);
            }
            if (conversion === 0) {
                return failure(`Not enough memory to convert ${name} (${file.size} bytes).`);
            }
            return { conversion };
        }

        // Converts the file as retrak converts a file of that name. The output comes back as
        // a Blob, the one copy out of the module's memory. timing gets the milliseconds spent
        // reading the file, converting, and making the download.
        async function convertFile(name, file, shrink, timing) {
            let run = null;
            if (file.size >= headSetting("headFrom", HEAD_FROM)) {
                const held = Math.min(file.size, headSetting("headBytes", HEAD_BYTES));
                run = await runCore(name, file, held, true, shrink, timing);
                const needed = [];
                if (run.conversion && module._retrak_web_needs_whole_input(run.conversion)) {
                    for (let i = 0; i < module._retrak_web_needed_count(run.conversion); i++) {
                        needed.push({
                            position: module._retrak_web_needed_position(run.conversion, i),
                            length: module._retrak_web_needed_length(run.conversion, i),
                        });
                    }
                    module._retrak_web_free(run.conversion);
                    run = null;
                }
                if (needed.length) {
                    run = await runCore(name, file, held, true, shrink, timing, needed);
                    if (run.conversion && module._retrak_web_needs_whole_input(run.conversion)) {
                        module._retrak_web_free(run.conversion);
                        run = null;
                    }
                }
            }
            if (run === null) {
                run = await runCore(name, file, file.size, false, shrink, timing);
            }
            if (!run.conversion) {
                return run;
            }
            try {
                const started = performance.now();
                const result = takeResult(run.conversion, file);
                timing.deliver = performance.now() - started;
                return result;
            } finally {
                module._retrak_web_free(run.conversion);
            }
        }

        // The output as the parts of a Blob: the bytes in module memory, with the pieces the
        // core left to the file put in their places. A Blob copies the bytes and refers to the
        // file's slices.
        function outputParts(conversion, file) {
            const heap = module.HEAPU8;
            const outputPointer = module._retrak_web_output(conversion);
            const inMemory = module._retrak_web_output_size(conversion);
            const parts = [];
            let taken = 0;
            let written = 0;
            for (let i = 0; i < module._retrak_web_piece_count(conversion); i++) {
                const at = module._retrak_web_piece_output_position(conversion, i);
                const from = module._retrak_web_piece_input_position(conversion, i);
                const length = module._retrak_web_piece_length(conversion, i);
                const before = at - written;
                if (before > 0) {
                    parts.push(heap.subarray(outputPointer + taken, outputPointer + taken + before));
                }
                parts.push(file.slice(from, from + length));
                taken += before;
                written = at + length;
            }
            if (taken < inMemory) {
                parts.push(heap.subarray(outputPointer + taken, outputPointer + inMemory));
            }
            return parts;
        }

        function takeResult(conversion, file) {
            // The module's memory may have grown during the conversion: views taken now.
            const heap = module.HEAPU8;
            const namePointer = module._retrak_web_song_name(conversion);
            const shrunk = [];
            for (let i = 0; i < module._retrak_web_shrunk_count(conversion); i++) {
                shrunk.push(module._retrak_web_shrunk_sample(conversion, i));
            }
            const status = module._retrak_web_status(conversion);
            const outputSize = module._retrak_web_output_bytes(conversion);
            return {
                status,
                reason: module.UTF8ToString(module._retrak_web_reason(conversion)),
                console: module.UTF8ToString(module._retrak_web_console(conversion)),
                songName: decodeDosText(
                    heap.subarray(
                        namePointer,
                        namePointer + module._retrak_web_song_name_length(conversion),
                    ),
                ),
                patternCount: module._retrak_web_pattern_count(conversion),
                sampleCount: module._retrak_web_sample_count(conversion),
                orderCount: module._retrak_web_order_count(conversion),
                shrunk,
                outputSize,
                missingInputBytes: module._retrak_web_missing_input_bytes(conversion),
                output:
                    status === 0
                        ? new Blob(outputParts(conversion, file), {
                              type: "application/octet-stream",
                          })
                        : null,
            };
        }

        function failure(reason) {
            return {
                status: 1,
                reason,
                console: "",
                songName: "",
                patternCount: 0,
                sampleCount: 0,
                orderCount: 0,
                shrunk: [],
                outputSize: 0,
                missingInputBytes: 0,
                output: null,
            };
        }

        return {
            version: module.UTF8ToString(module._retrak_web_version()),
            outputNameFor,
            convertFile,
        };
    }

    // One entry per song in the list: where it came from, its row, its latest conversion.
    const songs = [];
    let converter = null;
    // Conversions run one at a time, in the order songs arrived.
    let queue = Promise.resolve();

    const numberFormat = new Intl.NumberFormat("en");

    function element(tag, className, text) {
        const node = document.createElement(tag);
        if (className) {
            node.className = className;
        }
        if (text !== undefined) {
            node.textContent = text;
        }
        return node;
    }

    function plural(count, word) {
        return `${numberFormat.format(count)} ${word}${count === 1 ? "" : "s"}`;
    }

    // A row's data-state is waiting, converting, converted, warning (converted from a file cut
    // short) or failed.
    function showPending(song, state, text) {
        if (song.url) {
            URL.revokeObjectURL(song.url);
            song.url = null;
        }
        song.row.dataset.state = state;
        song.row.replaceChildren(element("h3", "file", song.path), element("p", "outcome", text));
    }

    function addSong(file, path) {
        const song = { file, path, row: element("li", "song"), result: null, url: null, generation: 0 };
        showPending(song, "waiting", "Waiting…");
        ui.list.append(song.row);
        songs.push(song);
        return song;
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
        // Let the browser show the row before a long song holds the thread.
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        const timing = {};
        const result = await converter.convertFile(song.path, song.file, shrink, timing);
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
            converter = makeConverter(module);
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
