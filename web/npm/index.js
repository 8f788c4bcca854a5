// The converter compiled to WebAssembly, as an ES module for browsers and Node.js. The
// WebAssembly is inside retrak_wasm.js, so nothing is fetched or read at run time.
import createRetrakModule from "./retrak_wasm.js";

let started = null;

// The module is made once, on the first call, and serves every call after it.
function core() {
    if (started === null) {
        started = createRetrakModule();
    }
    return started;
}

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

// Runs use with text as a zero-ended UTF-8 string in module memory.
function withString(module, text, use) {
    const size = module.lengthBytesUTF8(text) + 1;
    const pointer = module._retrak_web_alloc(size);
    if (pointer === 0) {
        throw new RangeError("retrak: out of memory");
    }
    try {
        module.stringToUTF8(text, pointer, size);
        return use(pointer);
    } finally {
        module._retrak_web_release(pointer);
    }
}

function failure(reason, inputBytes) {
    return {
        status: 1,
        reason,
        s3m: new Uint8Array(0),
        console: "",
        songName: "",
        patternCount: 0,
        sampleCount: 0,
        orderCount: 0,
        inputBytes,
        outputBytes: 0,
        shrunkSamples: [],
        missingInputBytes: 0,
        changes: [],
    };
}

function asBytes(bytes) {
    if (bytes instanceof Uint8Array) {
        return bytes;
    }
    if (bytes instanceof ArrayBuffer) {
        return new Uint8Array(bytes);
    }
    if (ArrayBuffer.isView(bytes)) {
        return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    }
    throw new TypeError("retrak: convert takes the song as a Uint8Array or an ArrayBuffer");
}

// What -r keeps of a long sample: byte floor(i * L / KEPT) of its L, for i below KEPT.
const KEPT = 64000;
// Enough for the header and sample records, which say which samples -r shrinks.
const LIST_BYTES = 64 * 1024;

// The most of the song that the module holds at a time while it picks.
const PICK_BYTES = 1024 * 1024;

// Stores at target what -r keeps of the sample ({ position, length }) as song holds it, picks
// past its end zero, as retrak reads them. The song goes through scratch (PICK_BYTES of the
// module's memory) a part at a time, and the module picks there: a third of the time that
// picking byte by byte in JavaScript takes.
function pick(module, target, sample, song, scratch) {
    const { position, length } = sample;
    const end = Math.min(song.length, position + length);
    for (let at = position; at < end; at += PICK_BYTES) {
        const part = song.subarray(at, Math.min(end, at + PICK_BYTES));
        module.HEAPU8.set(part, scratch);
        module._retrak_web_pick(scratch, part.length, at, position, length, target);
    }
    const present = Math.min(KEPT, Math.ceil(((end - position) * KEPT) / length));
    module.HEAPU8.fill(0, target + present, target + KEPT);
}

// Memory for size bytes, filled from bytes when given; 0 when the module cannot grow so far.
function place(module, size, bytes) {
    const pointer = module._retrak_web_alloc(size);
    if (pointer !== 0 && bytes) {
        module.HEAPU8.set(bytes, pointer);
    }
    return pointer;
}

// With -r, a song whose sample records list samples to shrink: only the bytes before its
// sample data and the 64000 bytes kept of each of those samples go into the module, the other
// samples are copied from song into the result. The conversion's handle, 0 when memory ran
// out, or undefined when there are no such samples or the song needs converting whole.
function convertShrinking(module, song, name) {
    const first = Math.min(song.length, LIST_BYTES);
    const records = place(module, first, song.subarray(0, first));
    if (records === 0) {
        return 0;
    }
    const shrunk = [];
    let held = 0;
    try {
        const count = module._retrak_web_list_shrunk(records, first, song.length);
        for (let i = 0; i < count; i++) {
            shrunk.push({
                position: module._retrak_web_listed_position(i),
                length: module._retrak_web_listed_length(i),
            });
        }
        held = Math.min(song.length, Math.max(first, module._retrak_web_listed_samples_begin()));
    } finally {
        module._retrak_web_release(records);
    }
    if (shrunk.length === 0) {
        return undefined;
    }
    const head = place(module, held, song.subarray(0, held));
    const picked = place(module, KEPT * shrunk.length);
    const table = place(module, 16 * shrunk.length);
    const scratch = place(module, PICK_BYTES);
    try {
        if (head === 0 || picked === 0 || table === 0 || scratch === 0) {
            return 0;
        }
        shrunk.forEach((sample, i) => pick(module, picked + KEPT * i, sample, song, scratch));
        const places = new Float64Array(module.HEAPU8.buffer, table, 2 * shrunk.length);
        shrunk.forEach((sample, i) => places.set([sample.position, sample.length], 2 * i));
        const conversion = withString(module, name, (namePointer) =>
            module._retrak_web_convert_shrunk(
                namePointer,
                head,
                held,
                song.length,
                1,
                table,
                shrunk.length,
                picked,
            ),
        );
        if (conversion !== 0 && module._retrak_web_needs_whole_input(conversion)) {
            module._retrak_web_free(conversion);
            return undefined;
        }
        return conversion;
    } finally {
        module._retrak_web_release(head);
        module._retrak_web_release(picked);
        module._retrak_web_release(table);
        module._retrak_web_release(scratch);
    }
}

// The whole song in the module, converted: the conversion's handle, or 0 when memory ran out.
function convertWhole(module, song, name, shrink) {
    const input = place(module, song.length, song);
    if (input === 0) {
        return 0;
    }
    try {
        return withString(module, name, (namePointer) =>
            module._retrak_web_convert(namePointer, input, song.length, shrink),
        );
    } finally {
        module._retrak_web_release(input);
    }
}

// The output: the bytes in module memory, with the copies the core left to the song put in
// their places.
function outputOf(module, conversion, song) {
    const heap = module.HEAPU8;
    const output = module._retrak_web_output(conversion);
    const inMemory = module._retrak_web_output_size(conversion);
    const count = module._retrak_web_piece_count(conversion);
    if (count === 0) {
        return heap.slice(output, output + inMemory);
    }
    const s3m = new Uint8Array(module._retrak_web_output_bytes(conversion));
    let taken = 0;
    let written = 0;
    for (let i = 0; i < count; i++) {
        const at = module._retrak_web_piece_output_position(conversion, i);
        const from = module._retrak_web_piece_input_position(conversion, i);
        const length = module._retrak_web_piece_length(conversion, i);
        s3m.set(heap.subarray(output + taken, output + taken + at - written), written);
        taken += at - written;
        s3m.set(song.subarray(from, from + length), at);
        written = at + length;
    }
    s3m.set(heap.subarray(output + taken, output + inMemory), written);
    return s3m;
}

// Converts the MTM song in bytes as `retrak NAME` (with -r when shrinkLongSamples is set)
// converts a file holding them; name appears only in messages.
export async function convert(bytes, options = {}) {
    const song = asBytes(bytes);
    const shrink = options.shrinkLongSamples ? 1 : 0;
    const name = options.name === undefined ? "song.mtm" : String(options.name);
    const module = await core();
    let conversion = shrink ? convertShrinking(module, song, name) : undefined;
    if (conversion === undefined) {
        conversion = convertWhole(module, song, name, shrink);
    }
    if (conversion === 0) {
        return failure(`Not enough memory to convert ${name} (${song.length} bytes).`, song.length);
    }
    try {
        // The module's memory may have grown during the conversion: views taken now.
        const heap = module.HEAPU8;
        const status = module._retrak_web_status(conversion);
        const namePointer = module._retrak_web_song_name(conversion);
        const shrunkSamples = [];
        for (let i = 0; i < module._retrak_web_shrunk_count(conversion); i++) {
            shrunkSamples.push(module._retrak_web_shrunk_sample(conversion, i));
        }
        return {
            status,
            reason: module.UTF8ToString(module._retrak_web_reason(conversion)),
            s3m: status === 0 ? outputOf(module, conversion, song) : new Uint8Array(0),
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
            inputBytes: song.length,
            outputBytes: module._retrak_web_output_bytes(conversion),
            shrunkSamples,
            missingInputBytes: module._retrak_web_missing_input_bytes(conversion),
            changes: JSON.parse(module.UTF8ToString(module._retrak_web_changes(conversion))),
        };
    } finally {
        module._retrak_web_free(conversion);
    }
}

// The name retrak gives the conversion of the file name: beside it, the file-name part cut at
// its first dot, ".s3m" appended.
export async function outputName(name) {
    // As convert refuses what is not bytes: String() would make "undefined.s3m" of a slip.
    if (typeof name !== "string") {
        throw new TypeError("retrak: outputName takes the file name as a string");
    }
    const module = await core();
    return withString(module, name, (pointer) =>
        module.UTF8ToString(module._retrak_web_output_name(pointer)),
    );
}

// The converter's version, as retrak --version shows it.
export async function version() {
    const module = await core();
    return module.UTF8ToString(module._retrak_web_version());
}
