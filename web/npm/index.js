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

// Converts the MTM song in bytes as `retrak NAME` (with -r when shrinkLongSamples is set)
// converts a file holding them; name appears only in messages.
export async function convert(bytes, options = {}) {
    const song = asBytes(bytes);
    const shrink = options.shrinkLongSamples ? 1 : 0;
    const name = options.name === undefined ? "song.mtm" : String(options.name);
    const module = await core();
    const input = module._retrak_web_alloc(song.length);
    if (input === 0) {
        return failure(`Not enough memory to convert ${name} (${song.length} bytes).`, song.length);
    }
    let conversion = 0;
    try {
        module.HEAPU8.set(song, input);
        conversion = withString(module, name, (namePointer) =>
            module._retrak_web_convert(namePointer, input, song.length, shrink),
        );
    } finally {
        module._retrak_web_release(input);
    }
    if (conversion === 0) {
        return failure(`Not enough memory to convert ${name} (${song.length} bytes).`, song.length);
    }
    try {
        // The module's memory may have grown during the conversion: views taken now.
        const heap = module.HEAPU8;
        const status = module._retrak_web_status(conversion);
        const output = module._retrak_web_output(conversion);
        const namePointer = module._retrak_web_song_name(conversion);
        const shrunkSamples = [];
        for (let i = 0; i < module._retrak_web_shrunk_count(conversion); i++) {
            shrunkSamples.push(module._retrak_web_shrunk_sample(conversion, i));
        }
        return {
            status,
            reason: module.UTF8ToString(module._retrak_web_reason(conversion)),
            s3m:
                status === 0
                    ? heap.slice(output, output + module._retrak_web_output_size(conversion))
                    : new Uint8Array(0),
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
        };
    } finally {
        module._retrak_web_free(conversion);
    }
}

// The name retrak gives the conversion of the file name: beside it, the file-name part cut at
// its first dot, ".s3m" appended.
export async function outputName(name) {
    const module = await core();
    return withString(module, String(name), (pointer) =>
        module.UTF8ToString(module._retrak_web_output_name(pointer)),
    );
}

// The converter's version, as retrak --version shows it.
export async function version() {
    const module = await core();
    return module.UTF8ToString(module._retrak_web_version());
}
