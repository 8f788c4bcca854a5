// The converter: the core compiled to WebAssembly (retrak.js) behind a few calls, which reads
// each song as suits its size and the -r setting and gives back its S3M as a Blob.
const RetrakConvert = (function () {
    "use strict";

    const { KEPT, STREAM_BUFFER, headSetting } = RetrakRead;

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
        const { readIntoModule, openStream, closeStream, streamParts, readShrunkSamples, stallGuard } =
            RetrakRead.makeReader(module);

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

    return { makeConverter };
})();
