export interface ConvertOptions {
    /** Shrink every sample longer than 64000 bytes to 64000 bytes (retrak's -r). */
    shrinkLongSamples?: boolean;
    /** The song's name in messages; "song.mtm" when not given. */
    name?: string;
}

/** One kind of change: what the conversion wrote otherwise than the MTM says. */
export interface Change {
    /** The kind's number, RETRAK_CHANGE_... of the C interface. */
    kind: number;
    /** The kind's name, as docs/conversion.md lists it: "pattern-loop", "shrunk-sample", ... */
    name: string;
    /** Cells; samples for "shrunk-sample"; bytes for "cut-short". */
    count: number;
    /** Players play the song otherwise for it; false when it plays the same. */
    playsDifferently: boolean;
    /** The first cell (pattern, row, channel, all from 0); -1 for the kinds of no cell. */
    pattern: number;
    row: number;
    channel: number;
    /** The sample (from 1) at that place or of that kind; 0 for none. */
    sample: number;
    /** The change in words, as retrak prints it on standard error. */
    text: string;
}

export interface ConvertResult {
    /** 0 after a conversion, 1 after any failure: retrak's exit status. */
    status: 0 | 1;
    /** For a failure, the message retrak prints for it; "" otherwise. */
    reason: string;
    /** The S3M file; empty after a failure. */
    s3m: Uint8Array;
    /** The lines retrak prints while it converts the song, each ended by "\n": from "Reading
     * Mtm: ..." on, and after a failure its message (the reason) last. Not retrak's banner, nor
     * its "Reading from"/"Wrote" lines about files, which a conversion in memory has not. */
    console: string;
    /** The song's name from its header, decoded from code page 437. */
    songName: string;
    patternCount: number;
    sampleCount: number;
    orderCount: number;
    inputBytes: number;
    outputBytes: number;
    /** Numbers (from 1) of the samples that shrinkLongSamples shrank. */
    shrunkSamples: number[];
    /** Bytes the song calls for past the end of the input: a song cut short, converted with
     * them read as silence; 0 for a whole file. */
    missingInputBytes: number;
    /** What the conversion wrote otherwise than the MTM says, a record per kind; empty for a
     * song written exactly as it stands and after a failure. */
    changes: Change[];
}

/** Converts the MTM song in bytes as retrak converts a file holding them. */
export function convert(
    bytes: Uint8Array | ArrayBuffer | ArrayBufferView,
    options?: ConvertOptions,
): Promise<ConvertResult>;

/** The name retrak gives the conversion of the file name; rejects with a TypeError when name
 * is not a string. */
export function outputName(name: string): Promise<string>;

/** The converter's version. */
export function version(): Promise<string>;
