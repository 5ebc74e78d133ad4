// Cover picture of an audio file, read from the head of the file (the first HEAD_BYTES
// bytes, or the whole file when it is smaller). Three containers are understood: ID3v2
// tags (APIC and PIC frames), FLAC metadata blocks (PICTURE) and the MP4 item list
// (moov > udta > meta > ilst > covr > data).
//
// parse(bytes) answers { artwork: null | { mime, bytes } }, where bytes is a view into
// the given buffer (never a copy). It never throws: bytes read past the end count as
// zero, and a reader that fails on unexpected data counts as having found nothing.
//
// Loaded as a classic script it publishes the global InsArtwork; under CommonJS it is
// the module's export.
(function (root, factory) {
    "use strict";
    var api = factory();
    if (typeof module === "object" && module && module.exports)
        module.exports = api;
    else if (root)
        root.InsArtwork = api;
}(typeof self !== "undefined" ? self : typeof window !== "undefined" ? window : this, function () {
    "use strict";

    const HEAD_BYTES = 4 * 1024 * 1024;

    // Anything smaller is a placeholder or a broken frame, not a cover worth showing.
    const MIN_PICTURE_BYTES = 64;

    // How far past the end of a picture frame's description the picture may start.
    const SIGNATURE_SEARCH = 16;

    const FRAME_ID = /^[A-Z0-9]+$/;
    const MP4_COVER_PATH = ["moov", "udta", "meta", "ilst", "covr", "data"];

    // --- Byte readings; every offset outside the input reads as zero. ---

    function byteAt(b, o) {
        return o >= 0 && o < b.length ? b[o] : 0;
    }

    function be24(b, o) {
        return (byteAt(b, o) << 16) | (byteAt(b, o + 1) << 8) | byteAt(b, o + 2);
    }

    function be32(b, o) {
        return byteAt(b, o) * 0x1000000 + be24(b, o + 1);
    }

    // ID3 sizes keep 7 bits per byte. The bytes are combined as they are: a writer that
    // set a top bit gets a larger size, which the reader's bounds checks absorb.
    function syncsafe(b, o) {
        return (byteAt(b, o) << 21) | (byteAt(b, o + 1) << 14) | (byteAt(b, o + 2) << 7) | byteAt(b, o + 3);
    }

    // n bytes as 8-bit characters; callers keep n small or bounded by the input.
    function text(b, o, n) {
        let s = "";
        for (let i = 0; i < n; i++)
            s += String.fromCharCode(byteAt(b, o + i));
        return s;
    }

    function signatureAt(b, o) {
        const b0 = byteAt(b, o);
        const b1 = byteAt(b, o + 1);
        if (b0 === 0x89 && b1 === 0x50)
            return "image/png";
        if (b0 === 0xff && b1 === 0xd8)
            return "image/jpeg";
        return "";
    }

    // --- ID3v2 ---

    function readId3(b) {
        if (text(b, 0, 3) !== "ID3")
            return null;

        const version = byteAt(b, 3);
        const limit = Math.min(syncsafe(b, 6) + 10, b.length);
        let o = 10;

        if (byteAt(b, 5) & 0x40)
            o += version === 4 ? syncsafe(b, 10) : be32(b, 10) + 4;

        const idLength = version === 2 ? 3 : 4;
        const headerSize = version === 2 ? 6 : 10;

        while (o + 10 < limit) {
            const id = text(b, o, idLength);
            const size = version === 2 ? be24(b, o + 3)
                       : version === 4 ? syncsafe(b, o + 4)
                       : be32(b, o + 4);

            // Padding (zero bytes) or garbage: the frames end here.
            if (!FRAME_ID.test(id) || size <= 0)
                return null;

            if (id === "APIC" || id === "PIC") {
                const start = o + headerSize;
                return readPictureFrame(b, id, start, Math.min(start + size, b.length));
            }

            o += headerSize + size;
        }
        return null;
    }

    // Layout: encoding byte, image format (PIC: 3 characters; APIC: zero-terminated MIME
    // text), picture type byte, zero-terminated description, picture data.
    function readPictureFrame(b, id, start, end) {
        const encoding = byteAt(b, start);
        let p = start + 1;

        if (id === "PIC") {
            p += 3;
        } else {
            while (p < end && b[p] !== 0)
                p++;
            p++;
        }

        p++; // picture type

        if (encoding === 1 || encoding === 2) {
            // UTF-16 code units are byte pairs; a zero byte inside a unit is not the end.
            while (p + 1 < end && (b[p] !== 0 || b[p + 1] !== 0))
                p += 2;
            p += 2;
        } else {
            while (p < end && b[p] !== 0)
                p++;
            p++;
        }

        // The frame's own MIME text is not trusted; the picture's first bytes decide.
        for (let k = p; k < p + SIGNATURE_SEARCH && k + 1 < end; k++) {
            const mime = signatureAt(b, k);
            if (mime)
                return { mime: mime, bytes: b.subarray(k, end) };
        }
        return null;
    }

    // --- FLAC ---

    function readFlac(b) {
        if (text(b, 0, 4) !== "fLaC")
            return null;

        let o = 4;
        while (o + 4 <= b.length) {
            const header = b[o];
            const length = be24(b, o + 1);
            const start = o + 4;

            // A picture block cut off by the end of the head is not read.
            if ((header & 0x7f) === 6 && start + length <= b.length) {
                const picture = readFlacPicture(b, start, start + length);
                if (picture)
                    return picture;
            }

            if (header & 0x80)
                return null;
            o = start + length;
        }
        return null;
    }

    // Layout: picture type, MIME (length + text), description (length + text), width,
    // height, colour depth, colour count, picture (length + data); all lengths 32-bit.
    function readFlacPicture(b, start, end) {
        let p = start + 4;

        const mimeLength = be32(b, p);
        p += 4;
        if (p + mimeLength > end)
            return null;
        const storedMime = text(b, p, mimeLength);
        p += mimeLength;

        const descriptionLength = be32(b, p);
        p += 4 + descriptionLength + 16;

        const pictureLength = be32(b, p);
        p += 4;

        // "-->" marks a block that holds a link to a picture, not the picture itself.
        if (p >= end || storedMime === "-->")
            return null;

        // A length that overruns the block is cut at the block's end.
        const bytes = b.subarray(p, Math.min(p + pictureLength, end));
        const mime = (bytes.length >= 2 && signatureAt(bytes, 0)) || storedMime || "image/jpeg";
        return { mime: mime, bytes: bytes };
    }

    // --- MP4 ---

    function readMp4(b) {
        if (text(b, 4, 4) !== "ftyp")
            return null;

        let rangeStart = 0;
        let rangeEnd = b.length;

        for (const wanted of MP4_COVER_PATH) {
            let atom = -1;
            let atomEnd = 0;

            for (let o = rangeStart; o + 8 <= rangeEnd;) {
                const size = be32(b, o);
                // Below 8 is malformed, except 1, a 64-bit size; those are not followed
                // (they only occur on media data, never on the way to a cover).
                if (size < 8)
                    return null;

                const end = Math.min(o + size, rangeEnd);
                if (text(b, o + 4, 4) === wanted) {
                    atom = o;
                    atomEnd = end;
                    break;
                }
                o = end;
            }

            // Only the first atom of each wanted type is entered.
            if (atom < 0)
                return null;

            if (wanted === "data") {
                // Header (8), type indicator (4) and locale (4) come before the picture.
                const bytes = b.subarray(Math.min(atom + 16, atomEnd), atomEnd);
                const mime = (bytes.length >= 2 && signatureAt(bytes, 0)) || "image/jpeg";
                return { mime: mime, bytes: bytes };
            }

            // meta is a full atom: 4 bytes of version and flags before its children.
            rangeStart = atom + (wanted === "meta" ? 12 : 8);
            rangeEnd = atomEnd;
        }
        return null;
    }

    // --- Entry point ---

    const READERS = [readId3, readFlac, readMp4];

    // Any byte view (Uint8Array, Node Buffer, other typed arrays, DataView) or an
    // ArrayBuffer, seen as a plain Uint8Array over the same memory.
    function asBytes(input) {
        if (ArrayBuffer.isView(input))
            return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
        const kind = Object.prototype.toString.call(input);
        if (kind === "[object ArrayBuffer]" || kind === "[object SharedArrayBuffer]")
            return new Uint8Array(input);
        return null;
    }

    function parse(input) {
        let b = null;
        try {
            b = asBytes(input);
        } catch (error) {
            b = null; // a detached buffer, for one
        }
        if (!b)
            return { artwork: null };

        for (const read of READERS) {
            let found = null;
            try {
                found = read(b);
            } catch (error) {
                found = null;
            }
            if (found)
                return { artwork: found.bytes.length >= MIN_PICTURE_BYTES ? found : null };
        }
        return { artwork: null };
    }

    return Object.freeze({ HEAD_BYTES: HEAD_BYTES, parse: parse });
}));
