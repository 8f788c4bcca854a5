// Zip archives of stored (uncompressed) files, for the page's "download all". The converted
// songs are mostly 8-bit sample data, which deflate gains little on, and storing keeps the
// archive a plain sequence of the files' bytes. No zip64: an archive stops at 65535 files and
// 4 GiB, far beyond what the page holds in memory.
(function (root) {
    "use strict";

    const CRC_TABLE = (() => {
        const table = new Uint32Array(256);
        for (let n = 0; n < 256; n++) {
            let c = n;
            for (let k = 0; k < 8; k++) {
                c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
            }
            table[n] = c >>> 0;
        }
        return table;
    })();

    function crc32(bytes) {
        let crc = 0xffffffff;
        for (let i = 0; i < bytes.length; i++) {
            crc = CRC_TABLE[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
        }
        return (crc ^ 0xffffffff) >>> 0;
    }

    // MS-DOS time and date words, the only time stamp every unzip program reads.
    function dosTimeAndDate(date) {
        const year = Math.min(Math.max(date.getFullYear(), 1980), 2107);
        return {
            time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
            date: ((year - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
        };
    }

    const LOCAL_HEADER_SIZE = 30;
    const CENTRAL_HEADER_SIZE = 46;
    const END_RECORD_SIZE = 22;
    const VERSION_NEEDED = 20;
    // Made on Unix, so that unzip programs take the names as they are (UTF-8, bit 11) rather
    // than as MS-DOS code page 437, and give each file the permissions below.
    const MADE_BY_UNIX = (3 << 8) | VERSION_NEEDED;
    const UNIX_FILE_ATTRIBUTES = (0o100644 << 16) >>> 0; // a regular file, rw-r--r--
    const UTF8_NAMES = 0x0800;
    const MAX_ENTRIES = 0xffff;
    const MAX_OFFSET = 0xffffffff;

    // The fields a local header and its central-directory entry share, from "version needed"
    // to "extra field length" (26 bytes).
    function putCommonFields(view, at, entry, stamp) {
        view.setUint16(at, VERSION_NEEDED, true);
        view.setUint16(at + 2, UTF8_NAMES, true);
        view.setUint16(at + 4, 0, true); // stored
        view.setUint16(at + 6, stamp.time, true);
        view.setUint16(at + 8, stamp.date, true);
        view.setUint32(at + 10, entry.crc, true);
        view.setUint32(at + 14, entry.data.length, true);
        view.setUint32(at + 18, entry.data.length, true);
        view.setUint16(at + 22, entry.name.length, true);
        view.setUint16(at + 24, 0, true);
    }

    // files: [{name, data: Uint8Array}], names with "/" between folders. Returns the
    // archive's parts in order (headers and the files' own arrays, not copied), for a Blob.
    function storedZipParts(files, date = new Date()) {
        if (files.length > MAX_ENTRIES) {
            throw new Error(`A zip holds at most ${MAX_ENTRIES} files`);
        }
        const stamp = dosTimeAndDate(date);
        const encoder = new TextEncoder();
        const entries = files.map((file) => ({
            name: encoder.encode(file.name),
            data: file.data,
            crc: crc32(file.data),
            offset: 0,
        }));
        const parts = [];
        let offset = 0;
        for (const entry of entries) {
            entry.offset = offset;
            const header = new Uint8Array(LOCAL_HEADER_SIZE + entry.name.length);
            const view = new DataView(header.buffer);
            view.setUint32(0, 0x04034b50, true);
            putCommonFields(view, 4, entry, stamp);
            header.set(entry.name, LOCAL_HEADER_SIZE);
            parts.push(header, entry.data);
            offset += header.length + entry.data.length;
            if (offset > MAX_OFFSET) {
                throw new Error("The songs together are too big for one zip (4 GiB)");
            }
        }
        const directoryOffset = offset;
        for (const entry of entries) {
            const header = new Uint8Array(CENTRAL_HEADER_SIZE + entry.name.length);
            const view = new DataView(header.buffer);
            view.setUint32(0, 0x02014b50, true);
            view.setUint16(4, MADE_BY_UNIX, true);
            putCommonFields(view, 6, entry, stamp);
            // comment length, disk number and internal attributes stay zero
            view.setUint32(38, UNIX_FILE_ATTRIBUTES, true);
            view.setUint32(42, entry.offset, true);
            header.set(entry.name, CENTRAL_HEADER_SIZE);
            parts.push(header);
            offset += header.length;
        }
        if (offset > MAX_OFFSET) {
            throw new Error("The songs together are too big for one zip (4 GiB)");
        }
        const end = new Uint8Array(END_RECORD_SIZE);
        const view = new DataView(end.buffer);
        view.setUint32(0, 0x06054b50, true);
        view.setUint16(8, entries.length, true);
        view.setUint16(10, entries.length, true);
        view.setUint32(12, offset - directoryOffset, true);
        view.setUint32(16, directoryOffset, true);
        parts.push(end);
        return parts;
    }

    const api = { crc32, storedZipParts };
    if (typeof module === "object" && module.exports) {
        module.exports = api;
    } else {
        root.RetrakZip = api;
    }
})(this);
