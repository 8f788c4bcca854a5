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
    // end is known only once its header is read, so the part is a generous guess; of a song
    // whose samples -r shrinks, only the bytes shrinking keeps go into the module, and one that
    // needs more is read whole after all. The browser test
    // lowers both through the data-head-from and data-head-bytes attributes of <html>.
    const HEAD_FROM = 8 * 1024 * 1024;
    const HEAD_BYTES = 1024 * 1024;
    // With -r, first only as much as holds the song's header and sample records: they say
    // which samples shrink and where the sample data begins, so the rest is read as needed.
    // The browser test lowers it through data-list-bytes, so that more of a small song is
    // read after its records.
    const LIST_BYTES = 64 * 1024;
    // What -r keeps of a long sample: byte floor(i * L / KEPT) of its L, for i below KEPT.
    const KEPT = 64000;
    // The samples -r shrinks are read as a few streams at once, each into a buffer of its own
    // used again and again: Chromium read a 66 MB song in 60 ms as one stream and in 29 ms as
    // four, where slices read whole took 60 ms however many ran at once. A stream reads a
    // megabyte at least; the browser test lowers that through data-stream-bytes, so that
    // small songs are read as several streams too.
    const STREAMS = 4;
    // A read of the file that brings nothing for this long is given up, and the song read
    // whole instead: Chromium has been seen, on a loaded machine, to leave one unanswered.
    const STALL_MS = 3000;
    const STREAM_BYTES = 1024 * 1024;
    const STREAM_BUFFER = 1024 * 1024;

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

        // A stream of the file's bytes from from to to, reading from the moment it is opened:
        // the browser fetches its first bytes while the page still reads the song's records.
        function openStream(file, from, to) {
            const part = { from, to, at: from, reader: null, buffer: null, next: null };
            const stream = file.slice(from, to).stream();
            try {
                part.reader = stream.getReader({ mode: "byob" });
                part.buffer = new ArrayBuffer(STREAM_BUFFER);
            } catch {
                // A browser whose file streams are not byte streams: chunks of its choosing.
                part.reader = stream.getReader();
            }
            readNext(part);
            return part;
        }

        // Asks for the next bytes, never more than are left: the last read is not left waiting
        // on the end of the stream.
        function readNext(part) {
            const left = Math.min(part.to - part.at, STREAM_BUFFER);
            part.next = part.buffer
                ? part.reader.read(new Uint8Array(part.buffer, 0, left))
                : part.reader.read();
            // Nobody may wait for it yet; a failure comes out where it is awaited.
            part.next.catch(() => {});
        }

        // A stream read to its end is only let go: cancelling one costs the page's thread about
        // half a millisecond.
        function closeStream(part) {
            if (part.closed) {
                return Promise.resolve();
            }
            part.closed = true;
            if (part.at === part.to) {
                part.reader.releaseLock();
                return Promise.resolve();
            }
            return part.reader.cancel().catch(() => {});
        }

        // Hands the stream's bytes, as they arrive, to take(bytes, position) until they are all
        // there or stopped() says so.
        async function drainStream(part, take, stopped) {
            while (part.at < part.to && !stopped()) {
                const { done, value } = await part.next;
                if (done || stopped()) {
                    break;
                }
                take(value, part.at);
                part.at += value.length;
                if (part.buffer) {
                    part.buffer = value.buffer;
                }
                if (part.at < part.to) {
                    readNext(part);
                }
            }
            await closeStream(part);
            if (!stopped() && part.at !== part.to) {
                throw new Error("the file changed while it was read");
            }
        }

        // The stretches ({ from, to }) cut into about STREAMS parts of like size, none very small.
        function streamParts(stretches) {
            const total = stretches.reduce((sum, stretch) => sum + stretch.to - stretch.from, 0);
            const share = Math.max(
                headSetting("streamBytes", STREAM_BYTES),
                Math.ceil(total / STREAMS),
            );
            const parts = [];
            for (const { from, to } of stretches) {
                for (let at = from; at < to; at += share) {
                    parts.push({ from: at, to: Math.min(to, at + share) });
                }
            }
            return parts;
        }

        // What -r keeps of each sample ({ position, length }, in the file's order), KEPT bytes a
        // sample from picked on, picked from the file as it streams past: the module never
        // holds the samples themselves, only one chunk at a time in scratch (STREAM_BUFFER
        // bytes of its memory), where its own picking reads it. Picks past the file's end are
        // zero, as retrak reads them. The file's first held bytes go to head, of which the first
        // `first` are there already; onHead() is called once they all are. ahead are streams
        // opened before the samples were known: taken where they read a part wanted, closed if
        // not. The places are named: all but ahead are numbers, and easily swapped.
        async function readShrunkSamples(
            file,
            { samples, picked, scratch, head, first, held, ahead },
            guard,
            onHead,
        ) {
            const stretches = held > first ? [{ from: first, to: held }] : [];
            samples.forEach((sample, i) => {
                const end = Math.min(file.size, sample.position + sample.length);
                const present = Math.min(
                    KEPT,
                    Math.ceil(((end - sample.position) * KEPT) / sample.length),
                );
                module.HEAPU8.fill(0, picked + KEPT * i + present, picked + KEPT * (i + 1));
                const from = Math.max(held, sample.position);
                const last = stretches[stretches.length - 1];
                if (last && last.to >= from) {
                    last.to = Math.max(last.to, end);
                } else if (from < end) {
                    stretches.push({ from, to: end });
                }
            });
            // The picks of size bytes of the file from at on, which lie in the module's memory
            // at bytes.
            const pickInModule = (bytes, size, at) => {
                const end = at + size;
                samples.forEach((sample, i) => {
                    if (sample.position < end && sample.position + sample.length > at) {
                        module._retrak_web_pick(
                            bytes,
                            size,
                            at,
                            sample.position,
                            sample.length,
                            picked + KEPT * i,
                        );
                    }
                });
            };
            // Copying a chunk in and picking there takes the page's thread a third of the time
            // that picking byte by byte in JavaScript does.
            const pick = (bytes, at) => {
                for (let done = 0; done < bytes.length; done += STREAM_BUFFER) {
                    const part = bytes.subarray(done, done + STREAM_BUFFER);
                    module.HEAPU8.set(part, scratch);
                    pickInModule(scratch, part.length, at + done);
                }
            };
            let headLeft = held - first;
            // Past its first `first` bytes, the head lies before the sample data: nothing in
            // it is picked.
            const take = (bytes, at) => {
                guard.progress();
                const headBytes = at < held ? Math.min(bytes.length, held - at) : 0;
                if (headBytes > 0) {
                    module.HEAPU8.set(bytes.subarray(0, headBytes), head + at);
                    headLeft -= headBytes;
                    if (headLeft === 0) {
                        onHead();
                    }
                }
                pick(bytes.subarray(headBytes), at + headBytes);
            };
            if (headLeft <= 0) {
                onHead();
            }
            pickInModule(head, first, 0);
            const unused = new Set(ahead);
            const parts = streamParts(stretches).map(({ from, to }) => {
                const opened = ahead.find((part) => part.from === from && part.to === to);
                unused.delete(opened);
                return opened || openStream(file, from, to);
            });
            unused.forEach(closeStream);
            let failed = null;
            const stopped = () => failed !== null || guard.stalled;
            // Every stream ends before the memory they write is given back, a failed one first
            // stopping the others.
            await Promise.all(
                parts.map((part) =>
                    drainStream(part, take, stopped).catch((error) => {
                        failed = failed || error;
                    }),
                ),
            );
            if (failed) {
                throw failed;
            }
        }

        // Races work against a read that stops: fails when progress() has not been called for
        // STALL_MS, and sets stalled, after which nothing may touch what the reads fill.
        function stallGuard() {
            const guard = { stalled: false, last: performance.now(), timer: 0 };
            guard.progress = () => {
                guard.last = performance.now();
            };
            const stall = new Promise((resolve, reject) => {
                guard.timer = setInterval(() => {
                    if (performance.now() - guard.last > STALL_MS) {
                        guard.stalled = true;
                        reject(new Error("the file stopped arriving"));
                    }
                }, STALL_MS / 4);
            });
            stall.catch(() => {});
            guard.race = (work) => Promise.race([work, stall]);
            guard.end = () => clearInterval(guard.timer);
            return guard;
        }

        const readsPart = (file) => file.size >= headSetting("headFrom", HEAD_FROM);
        const notEnoughMemory = (name, file) =>
            failure(`Not enough memory to convert ${name} (${file.size} bytes).`);
        const flag = (set) => (set ? 1 : 0);

        // The core's conversion that call(namePointer) starts, its milliseconds added to
        // timing.convert: the conversion's handle.
        function timedConvert(name, timing, call) {
            const started = performance.now();
            const conversion = withString(name, call);
            timing.convert = (timing.convert || 0) + performance.now() - started;
            return conversion;
        }

        // The whole file read into the module and converted: the conversion's handle, or a
        // failure.
        async function convertWhole(name, file, shrink, timing) {
            const started = performance.now();
            const input = module._retrak_web_alloc(file.size);
            if (input === 0) {
                return notEnoughMemory(name, file);
            }
            let conversion = 0;
            try {
                try {
                    await readIntoModule(file, 0, file.size, input);
                } catch (error) {
                    return failure(`Could not read ${name}: ${error.message}`);
                }
                timing.read = (timing.read || 0) + performance.now() - started;
                conversion = timedConvert(name, timing, (namePointer) =>
                    module._retrak_web_convert(namePointer, input, file.size, flag(shrink)),
                );
            } finally {
                module._retrak_web_release(input);
            }
            return conversion === 0 ? notEnoughMemory(name, file) : { conversion };
        }

        // A conversion from part of the file: its handle, a failure, or null when it needs the
        // whole file after all.
        function finished(conversion, name, file) {
            if (conversion === 0) {
                return notEnoughMemory(name, file);
            }
            if (module._retrak_web_needs_whole_input(conversion)) {
                module._retrak_web_free(conversion);
                return null;
            }
            return { conversion };
        }

        // The file converted from its first part: the conversion's handle, a failure, or null
        // when only the whole file will do.
        async function convertFromHead(name, file, shrink, timing) {
            if (shrink) {
                const run = await convertShrinking(name, file, timing);
                if (run !== undefined) {
                    return run;
                }
            }
            const held = Math.min(file.size, headSetting("headBytes", HEAD_BYTES));
            const started = performance.now();
            const head = module._retrak_web_alloc(held);
            if (head === 0) {
                return notEnoughMemory(name, file);
            }
            try {
                try {
                    await readIntoModule(file, 0, held, head);
                } catch (error) {
                    return failure(`Could not read ${name}: ${error.message}`);
                }
                timing.read = (timing.read || 0) + performance.now() - started;
                const conversion = timedConvert(name, timing, (namePointer) =>
                    module._retrak_web_convert_head(
                        namePointer,
                        head,
                        held,
                        file.size,
                        flag(shrink),
                    ),
                );
                return finished(conversion, name, file);
            } finally {
                module._retrak_web_release(head);
            }
        }

        // With -r, a song whose sample records (in its first LIST_BYTES) list samples to shrink:
        // the bytes before its sample data and what -r keeps of those samples are read together,
        // the other samples left to the file. The song converts once the first are there, while
        // the rest is still read. As convertFromHead (with the picked bytes, which the download
        // is made from, in run.picked), or undefined when there are no such samples.
        async function convertShrinking(name, file, timing) {
            const started = performance.now();
            const first = Math.min(file.size, headSetting("listBytes", LIST_BYTES));
            let head = module._retrak_web_alloc(first);
            if (head === 0) {
                return notEnoughMemory(name, file);
            }
            let picked = 0;
            let table = 0;
            let scratch = 0;
            let conversion = 0;
            const guard = stallGuard();
            const reading = readIntoModule(file, 0, first, head);
            // The rest of a long song is most likely what the conversion needs and its long
            // samples: its streams start now, cut as they will be if so.
            const ahead =
                first < file.size
                    ? streamParts([{ from: first, to: file.size }]).map(({ from, to }) =>
                          openStream(file, from, to),
                      )
                    : [];
            try {
                try {
                    await guard.race(reading);
                } catch (error) {
                    if (guard.stalled) {
                        head = 0; // kept: the read may yet write it
                        return undefined;
                    }
                    return failure(`Could not read ${name}: ${error.message}`);
                }
                guard.progress();
                const shrunk = [];
                const count = module._retrak_web_list_shrunk(head, first, file.size);
                for (let i = 0; i < count; i++) {
                    shrunk.push({
                        position: module._retrak_web_listed_position(i),
                        length: module._retrak_web_listed_length(i),
                    });
                }
                if (shrunk.length === 0) {
                    return undefined;
                }
                const held = Math.min(
                    file.size,
                    Math.max(first, module._retrak_web_listed_samples_begin()),
                );
                if (held > first) {
                    const more = module._retrak_web_alloc(held);
                    if (more === 0) {
                        return notEnoughMemory(name, file);
                    }
                    module.HEAPU8.copyWithin(more, head, head + first);
                    module._retrak_web_release(head);
                    head = more;
                }
                picked = module._retrak_web_alloc(KEPT * shrunk.length);
                table = module._retrak_web_alloc(16 * shrunk.length);
                scratch = module._retrak_web_alloc(STREAM_BUFFER);
                if (picked === 0 || table === 0 || scratch === 0) {
                    return notEnoughMemory(name, file);
                }
                // The song converts as soon as the bytes before its sample data are there, while
                // the streams go on with the samples: the conversion leaves their picked bytes
                // to the page.
                let headArrived = null;
                const headThere = new Promise((resolve) => {
                    headArrived = resolve;
                });
                const samplesRead = readShrunkSamples(
                    file,
                    { samples: shrunk, picked, scratch, head, first, held, ahead },
                    guard,
                    headArrived,
                );
                samplesRead.catch(() => {});
                const readFailure = (error) =>
                    guard.stalled ? undefined : failure(`Could not read ${name}: ${error.message}`);
                try {
                    await guard.race(Promise.race([headThere, samplesRead]));
                } catch (error) {
                    return readFailure(error);
                }
                const places = new Float64Array(module.HEAPU8.buffer, table, 2 * shrunk.length);
                shrunk.forEach((sample, i) => places.set([sample.position, sample.length], 2 * i));
                conversion = timedConvert(name, timing, (namePointer) =>
                    module._retrak_web_convert_shrunk(
                        namePointer,
                        head,
                        held,
                        file.size,
                        1,
                        table,
                        shrunk.length,
                        0,
                    ),
                );
                try {
                    await guard.race(samplesRead);
                } catch (error) {
                    return readFailure(error);
                }
                timing.read = (timing.read || 0) + performance.now() - started;
                const run = finished(conversion, name, file);
                conversion = 0; // freed, or the run's
                if (run && run.conversion) {
                    // The download is made of the picked bytes where they stand.
                    run.picked = picked;
                    picked = 0;
                }
                return run;
            } finally {
                guard.end();
                ahead.forEach(closeStream);
                if (conversion !== 0) {
                    module._retrak_web_free(conversion);
                }
                module._retrak_web_release(head);
                module._retrak_web_release(picked);
                module._retrak_web_release(table);
                module._retrak_web_release(scratch);
            }
        }

        // Converts the file as retrak converts a file of that name. The output comes back as
        // a Blob, the one copy out of the module's memory. timing gets the milliseconds spent
        // reading the file, converting (for a long song with -r, while it is read), and making
        // the download.
        async function convertFile(name, file, shrink, timing) {
            let run = null;
            if (readsPart(file)) {
                run = await convertFromHead(name, file, shrink, timing);
            }
            if (run === null) {
                run = await convertWhole(name, file, shrink, timing);
            }
            if (!run.conversion) {
                return run;
            }
            try {
                const started = performance.now();
                const result = takeResult(run.conversion, file, run.picked);
                timing.deliver = performance.now() - started;
                return result;
            } finally {
                module._retrak_web_free(run.conversion);
                if (run.picked) {
                    module._retrak_web_release(run.picked);
                }
            }
        }

        // The output as the parts of a Blob: the bytes in module memory, with the pieces the
        // core left to the file, and those of the samples the page picked into the block at
        // picked, put in their places. A Blob copies the bytes and refers to the file's slices.
        function outputParts(conversion, file, picked) {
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
                const sample = module._retrak_web_piece_picked(conversion, i);
                const before = at - written;
                if (before > 0) {
                    parts.push(heap.subarray(outputPointer + taken, outputPointer + taken + before));
                }
                const pickedAt = picked + KEPT * sample;
                parts.push(
                    sample < 0
                        ? file.slice(from, from + length)
                        : heap.subarray(pickedAt, pickedAt + length),
                );
                taken += before;
                written = at + length;
            }
            if (taken < inMemory) {
                parts.push(heap.subarray(outputPointer + taken, outputPointer + inMemory));
            }
            return parts;
        }

        function takeResult(conversion, file, picked) {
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
                changes: JSON.parse(module.UTF8ToString(module._retrak_web_changes(conversion))),
                output:
                    status === 0
                        ? new Blob(outputParts(conversion, file, picked), {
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
                changes: [],
                output: null,
            };
        }

        return {
            version: module.UTF8ToString(module._retrak_web_version()),
            outputNameFor,
            convertFile,
            readsPart,
            failure,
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
        } else {
            const error = element("p", "error", result.reason);
            error.setAttribute("role", "alert");
            row.append(error);
        }
        if (result.status === 0) {
            showChanges(row, result.changes);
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
