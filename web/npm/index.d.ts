export interface ConvertOptions {
    /** Shrink every sample longer than 64000 bytes to 64000 bytes (retrak's -r). */
    shrinkLongSamples?: boolean;
    /** The song's name in messages; "song.mtm" when not given. */
    name?: string;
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
