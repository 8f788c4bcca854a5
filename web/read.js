// Reading a song's file into the converter's memory: in pieces several at a time, or as a few
// streams at once, picking what -r keeps of long samples as they pass. Used by convert.js.
const RetrakRead = (function () {
    "use strict";

    const READ_PIECE = 8 * 1024 * 1024;
    const READS_AT_ONCE = 4;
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

    function makeReader(module) {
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

        return { readIntoModule, openStream, closeStream, streamParts, readShrunkSamples, stallGuard };
    }

    return { KEPT, STREAM_BUFFER, headSetting, makeReader };
})();
