"use strict";

// Cover picture reader of the Inspect page. Every file below is assembled here around
// a fake picture (an image signature followed by filler bytes).

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const InsArtwork = require("../../inspect/ui/artwork.js");
const { parse, HEAD_BYTES } = InsArtwork;

// --- Fixture helpers ---

// Concatenates numbers (single bytes), strings (8-bit characters), arrays and byte views.
function u8(...parts) {
    const chunks = parts.map((part) => {
        if (typeof part === "number")
            return Uint8Array.of(part);
        if (typeof part === "string")
            return Uint8Array.from(part, (c) => c.charCodeAt(0));
        return Uint8Array.from(part);
    });
    const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
    let o = 0;
    for (const c of chunks) {
        out.set(c, o);
        o += c.length;
    }
    return out;
}

const zeros = (n) => new Uint8Array(n);
const be24 = (n) => [(n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const be32 = (n) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const syncsafe = (n) => [(n >>> 21) & 127, (n >>> 14) & 127, (n >>> 7) & 127, n & 127];

const SIGNATURES = {
    png: [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a],
    jpeg: [0xff, 0xd8, 0xff, 0xe0],
    webp: [0x52, 0x49, 0x46, 0x46, 0, 0, 0, 0, 0x57, 0x45, 0x42, 0x50], // no known signature
};

// Filler without zero bytes, varied by seed so that a picture occurs once in its file.
function fakePicture(kind, length, seed = 1) {
    const p = new Uint8Array(length);
    p.set(SIGNATURES[kind].slice(0, length));
    for (let i = SIGNATURES[kind].length; i < length; i++)
        p[i] = 1 + ((i * 31 + seed * 17) % 250);
    return p;
}

// MPEG audio frame headers and payload after a tag.
const mpegAudio = (n = 256) => u8(...Array.from({ length: n / 4 }, () => [0xff, 0xfb, 0x90, 0x64]).flat());

function utf16le(s, bom = true) {
    const out = bom ? [0xff, 0xfe] : [];
    for (const c of s)
        out.push(c.charCodeAt(0) & 255, c.charCodeAt(0) >>> 8);
    return out;
}

function utf16be(s) {
    const out = [];
    for (const c of s)
        out.push(c.charCodeAt(0) >>> 8, c.charCodeAt(0) & 255);
    return out;
}

// ID3v2: a frame of the tag's version, and a whole tag followed by audio.
function id3Frame(version, id, body) {
    if (version === 2)
        return u8(id, be24(body.length), body);
    return u8(id, version === 4 ? syncsafe(body.length) : be32(body.length), 0, 0, body);
}

function id3File(version, frames, { flags = 0, extended = [], padding = 0, audio = mpegAudio() } = {}) {
    const body = u8(extended, ...frames, zeros(padding));
    return u8("ID3", version, 0, flags, syncsafe(body.length), body, audio);
}

const textFrameBody = (s) => u8(0, s);

// description: its bytes including the terminator.
const apicBody = ({ encoding = 0, mime = "image/jpeg", type = 3, description = [0], picture }) =>
    u8(encoding, mime, 0, type, description, picture);

const picBody = ({ encoding = 0, format = "JPG", type = 3, description = [0], picture }) =>
    u8(encoding, format, type, description, picture);

// FLAC: metadata blocks and a file with a little audio after them.
const flacBlock = (type, body, last = false) => u8((last ? 0x80 : 0) | type, be24(body.length), body);
const streamInfo = () => flacBlock(0, zeros(34));

function flacPictureBody({ mime, description = "Front", picture, length = picture.length }) {
    return u8(be32(3), be32(mime.length), mime, be32(description.length), description,
              be32(600), be32(600), be32(24), be32(0), be32(length), picture);
}

const flacFile = (...blocks) => u8("fLaC", ...blocks, 0xff, 0xf8, 0x69, 0x08, zeros(200));

// MP4: plain and full atoms.
const atom = (type, ...content) => {
    const body = u8(...content);
    return u8(be32(body.length + 8), type, body);
};
const fullAtom = (type, ...content) => atom(type, 0, 0, 0, 0, ...content);
const dataAtom = (typeCode, payload) => atom("data", be32(typeCode), be32(0), payload);
const ftyp = () => atom("ftyp", "M4A ", be32(0x200), "isomM4A mp42");

function moovWithCover(covrContent) {
    return atom("moov",
        atom("mvhd", zeros(100)),
        atom("trak", atom("tkhd", zeros(84)), atom("mdia", zeros(40))),
        atom("udta",
            fullAtom("meta",
                fullAtom("hdlr", zeros(4), "mdirappl", zeros(9)),
                atom("ilst",
                    atom("\xa9nam", dataAtom(1, u8("A title"))),
                    atom("covr", covrContent)))));
}

// An atom whose size field claims `extra` more bytes than it holds.
function oversized(bytes, extra) {
    const out = bytes.slice();
    out.set(be32(bytes.length + extra), 0);
    return out;
}

const m4aFile = (picture, typeCode = 13) =>
    u8(ftyp(), moovWithCover(dataAtom(typeCode, picture)), atom("mdat", zeros(300)));

// One picture in each container, for the checks that hold for all of them.
const CONTAINERS = [
    { name: "ID3v2.3", build: (pic) => id3File(3, [id3Frame(3, "APIC", apicBody({ picture: pic }))]) },
    { name: "ID3v2.2", build: (pic) => id3File(2, [id3Frame(2, "PIC", picBody({ picture: pic }))]) },
    { name: "ID3v2.4", build: (pic) => id3File(4, [id3Frame(4, "APIC", apicBody({ picture: pic }))]) },
    { name: "FLAC", build: (pic) => flacFile(streamInfo(), flacBlock(6, flacPictureBody({ mime: "image/jpeg", picture: pic }), true)) },
    { name: "MP4", build: (pic) => m4aFile(pic) },
];

// --- Assertions ---

function offsetOf(file, picture) {
    const at = Buffer.from(file.buffer, file.byteOffset, file.byteLength).indexOf(Buffer.from(picture));
    assert.ok(at >= 0, "fixture holds the picture");
    return at;
}

// The answer is a view of exactly `picture` inside `input`, where the fixture put it.
function assertPicture(result, input, picture, mime) {
    assert.deepEqual(Object.keys(result), ["artwork"]);
    assert.ok(result.artwork, "a picture is found");
    const { bytes } = result.artwork;
    assert.equal(result.artwork.mime, mime);
    assert.equal(bytes.constructor.name, "Uint8Array"); // also for a Buffer input, and across realms
    assert.equal(bytes.buffer, input.buffer, "a view into the input, not a copy");
    assert.equal(bytes.byteOffset, input.byteOffset + offsetOf(input, picture));
    assert.deepEqual(Array.from(bytes), Array.from(picture));
}

function assertNothing(result) {
    assert.deepEqual(result, { artwork: null });
}

// --- Tests ---

describe("module", () => {
    it("exports the head size", () => {
        assert.equal(HEAD_BYTES, 4194304);
    });

    it("publishes InsArtwork as a classic script and reads bytes from another realm", () => {
        const source = fs.readFileSync(path.join(__dirname, "../../inspect/ui/artwork.js"), "utf8");
        const context = {};
        context.self = context;
        context.window = context;
        vm.createContext(context);
        vm.runInContext(source, context);

        assert.equal(typeof context.InsArtwork.parse, "function");
        const picture = fakePicture("png", 300);
        const file = id3File(3, [id3Frame(3, "APIC", apicBody({ mime: "image/png", picture }))]);
        assertPicture(context.InsArtwork.parse(file), file, picture, "image/png");
    });
});

describe("ID3v2", () => {
    const png = fakePicture("png", 700, 2);
    const jpeg = fakePicture("jpeg", 900, 3);
    // A space then U+0100 gives the bytes 20 00 00 01 in UTF-16LE and A, U+0100 gives
    // 00 41 01 00 in UTF-16BE: zero pairs that do not lie on a character boundary.
    const longText = "Cover \u0100rt, front side, first pressing";

    const found = [
        {
            name: "v2.3 APIC, UTF-16 description with BOM (encoding 1)",
            file: id3File(3, [
                id3Frame(3, "TIT2", textFrameBody("Song")),
                id3Frame(3, "APIC", apicBody({ encoding: 1, mime: "image/png", description: [...utf16le(longText), 0, 0], picture: png })),
            ]),
            picture: png, mime: "image/png",
        },
        {
            name: "v2.3 APIC, UTF-16BE description (encoding 2)",
            file: id3File(3, [id3Frame(3, "APIC", apicBody({ encoding: 2, description: [...utf16be("A\u0100" + longText), 0, 0], picture: jpeg }))]),
            picture: jpeg, mime: "image/jpeg",
        },
        {
            name: "v2.3 APIC, Latin-1 description; the frame's MIME text is overruled by the signature",
            file: id3File(3, [id3Frame(3, "APIC", apicBody({ mime: "image/png", description: [..."A long description of the cover".split("").map((c) => c.charCodeAt(0)), 0], picture: jpeg }))]),
            picture: jpeg, mime: "image/jpeg",
        },
        {
            name: "v2.3 APIC, UTF-8 description (encoding 3), empty MIME text",
            file: id3File(3, [id3Frame(3, "APIC", apicBody({ encoding: 3, mime: "", description: [...Buffer.from("Vorderseite \u00fcber alles", "utf8"), 0], picture: png }))]),
            picture: png, mime: "image/png",
        },
        {
            name: "v2.3 with an extended header",
            file: id3File(3, [id3Frame(3, "APIC", apicBody({ picture: jpeg }))], { flags: 0x40, extended: [...be32(6), 0, 0, ...be32(0)] }),
            picture: jpeg, mime: "image/jpeg",
        },
        {
            name: "v2.2 PIC after a text frame (3-character ids, 6-byte headers)",
            file: id3File(2, [
                id3Frame(2, "TT2", textFrameBody("Song")),
                id3Frame(2, "PIC", picBody({ format: "PNG", description: [..."Cover".split("").map((c) => c.charCodeAt(0)), 0], picture: png })),
            ]),
            picture: png, mime: "image/png",
        },
        {
            name: "v2.2 PIC, UTF-16 description",
            file: id3File(2, [id3Frame(2, "PIC", picBody({ encoding: 1, description: [...utf16le(longText), 0, 0], picture: jpeg }))]),
            picture: jpeg, mime: "image/jpeg",
        },
        {
            // Frames of 200+ bytes, whose sizes differ when read as plain 32-bit numbers,
            // and an extended header whose size counts itself.
            name: "v2.4 syncsafe frame sizes and an extended header",
            file: id3File(4, [
                id3Frame(4, "TXXX", u8(0, "comment", 0, fakePicture("webp", 300))),
                id3Frame(4, "APIC", apicBody({ mime: "image/png", picture: png })),
            ], { flags: 0x40, extended: [...syncsafe(6), 1, 0], padding: 100 }),
            picture: png, mime: "image/png",
        },
        {
            name: "picture starting 15 bytes after the description",
            file: id3File(3, [id3Frame(3, "APIC", apicBody({ picture: u8(zeros(15), jpeg) }))]),
            picture: jpeg, mime: "image/jpeg",
        },
    ];

    for (const c of found) {
        it(`finds: ${c.name}`, () => {
            assertPicture(parse(c.file), c.file, c.picture, c.mime);
        });
    }

    const nothing = [
        {
            name: "picture starting 16 bytes after the description",
            file: id3File(3, [id3Frame(3, "APIC", apicBody({ picture: u8(zeros(16), jpeg) }))]),
        },
        {
            name: "a first picture frame without a signature hides a later one",
            file: id3File(3, [
                id3Frame(3, "APIC", apicBody({ picture: fakePicture("webp", 400) })),
                id3Frame(3, "APIC", apicBody({ picture: jpeg })),
            ]),
        },
        {
            name: "picture frame after padding",
            file: id3File(3, [id3Frame(3, "TIT2", textFrameBody("Song")), zeros(20), id3Frame(3, "APIC", apicBody({ picture: jpeg }))]),
        },
        {
            name: "picture frame beyond the tag's stated size",
            file: u8(id3File(3, [id3Frame(3, "TIT2", textFrameBody("Song"))], { audio: [] }),
                     id3Frame(3, "APIC", apicBody({ picture: jpeg }))),
        },
        {
            name: "a frame id with lower-case letters",
            file: id3File(3, [id3Frame(3, "Tit2", textFrameBody("Song")), id3Frame(3, "APIC", apicBody({ picture: jpeg }))]),
        },
    ];

    for (const c of nothing) {
        it(`finds nothing: ${c.name}`, () => {
            assertNothing(parse(c.file));
        });
    }

    it("a picture cut off by the head's end gives the part within the head", () => {
        const file = id3File(3, [id3Frame(3, "APIC", apicBody({ picture: jpeg }))]);
        const at = offsetOf(file, jpeg);
        const head = file.subarray(0, at + 500);
        assertPicture(parse(head), head, jpeg.subarray(0, 500), "image/jpeg");
    });
});

describe("FLAC", () => {
    const png = fakePicture("png", 2000, 4);

    const found = [
        {
            name: "PICTURE after a 1 MiB PADDING block",
            file: flacFile(streamInfo(), flacBlock(1, zeros(1 << 20)), flacBlock(6, flacPictureBody({ mime: "image/png", picture: png }), true)),
            picture: png, mime: "image/png",
        },
        {
            name: "the picture's signature overrules the stored MIME",
            file: flacFile(streamInfo(), flacBlock(6, flacPictureBody({ mime: "image/gif", description: "x".repeat(40), picture: png }), true)),
            picture: png, mime: "image/png",
        },
        {
            name: "the stored MIME when there is no known signature",
            file: flacFile(streamInfo(), flacBlock(6, flacPictureBody({ mime: "image/webp", picture: fakePicture("webp", 500) }), true)),
            picture: fakePicture("webp", 500), mime: "image/webp",
        },
        {
            name: "JPEG when neither a signature nor a stored MIME",
            file: flacFile(streamInfo(), flacBlock(6, flacPictureBody({ mime: "", picture: fakePicture("webp", 500) }), true)),
            picture: fakePicture("webp", 500), mime: "image/jpeg",
        },
        {
            name: "a linked picture (MIME -->) is passed over for the next one",
            file: flacFile(streamInfo(),
                           flacBlock(6, flacPictureBody({ mime: "-->", picture: u8("https://example.com/" + "c".repeat(80) + ".png") })),
                           flacBlock(6, flacPictureBody({ mime: "image/png", picture: png }), true)),
            picture: png, mime: "image/png",
        },
        {
            name: "a picture length beyond its block is cut at the block's end",
            file: flacFile(streamInfo(), flacBlock(6, flacPictureBody({ mime: "image/png", picture: png, length: 5000 }), true)),
            picture: png, mime: "image/png",
        },
    ];

    for (const c of found) {
        it(`finds: ${c.name}`, () => {
            assertPicture(parse(c.file), c.file, c.picture, c.mime);
        });
    }

    const nothing = [
        {
            name: "PICTURE after the block flagged last",
            file: flacFile(flacBlock(0, zeros(34), true), flacBlock(6, flacPictureBody({ mime: "image/png", picture: png }), true)),
        },
        {
            name: "PICTURE block running past the head's end",
            file: flacFile(streamInfo(), flacBlock(6, flacPictureBody({ mime: "image/png", picture: png }), true)).subarray(0, 1500),
        },
        {
            name: "PICTURE lengths running past the block",
            file: flacFile(streamInfo(), flacBlock(6, u8(be32(3), be32(0x7ffffff0), "image/png", png), true)),
        },
    ];

    for (const c of nothing) {
        it(`finds nothing: ${c.name}`, () => {
            assertNothing(parse(c.file));
        });
    }
});

describe("MP4", () => {
    const jpeg = fakePicture("jpeg", 1200, 5);
    const png = fakePicture("png", 800, 6);

    const found = [
        { name: "moov before mdat", file: m4aFile(jpeg), picture: jpeg, mime: "image/jpeg" },
        { name: "PNG cover", file: m4aFile(png, 14), picture: png, mime: "image/png" },
        {
            name: "moov after a small mdat",
            file: u8(ftyp(), atom("free", zeros(8)), atom("mdat", zeros(5000)), moovWithCover(dataAtom(13, jpeg))),
            picture: jpeg, mime: "image/jpeg",
        },
        {
            name: "JPEG when there is no known signature",
            file: m4aFile(fakePicture("webp", 300)), picture: fakePicture("webp", 300), mime: "image/jpeg",
        },
        {
            name: "a data atom claiming more than its parent is cut at the parent's end",
            file: u8(ftyp(), moovWithCover(oversized(dataAtom(13, jpeg), 400)), atom("mdat", zeros(600))),
            picture: jpeg, mime: "image/jpeg",
        },
        {
            name: "the first of two covers",
            file: u8(ftyp(), moovWithCover(u8(dataAtom(14, png), dataAtom(13, jpeg)))), picture: png, mime: "image/png",
        },
    ];

    for (const c of found) {
        it(`finds: ${c.name}`, () => {
            assertPicture(parse(c.file), c.file, c.picture, c.mime);
        });
    }

    const nothing = [
        { name: "64-bit atom size before moov", file: u8(ftyp(), be32(1), "mdat", be32(0), be32(5016), zeros(5000), moovWithCover(dataAtom(13, jpeg))) },
        { name: "atom size below 8", file: u8(ftyp(), be32(4), "free", moovWithCover(dataAtom(13, jpeg))) },
        { name: "no ftyp at offset 4", file: u8(atom("moov", zeros(8)), moovWithCover(dataAtom(13, jpeg))) },
        { name: "covr without a data atom", file: u8(ftyp(), moovWithCover(atom("name", jpeg))) },
    ];

    for (const c of nothing) {
        it(`finds nothing: ${c.name}`, () => {
            assertNothing(parse(c.file));
        });
    }

    it("finds nothing when moov lies beyond the head, and the cover when the whole file is given", () => {
        const mdatSize = 6 * 1024 * 1024;
        const file = new Uint8Array(ftyp().length + mdatSize + 4096);
        file.set(u8(ftyp(), be32(mdatSize), "mdat"));
        file.set(moovWithCover(dataAtom(13, jpeg)), ftyp().length + mdatSize);

        assertNothing(parse(file.subarray(0, HEAD_BYTES)));
        assertPicture(parse(file), file, jpeg, "image/jpeg");
    });
});

describe("every container", () => {
    for (const c of CONTAINERS) {
        it(`${c.name}: a picture needs at least 64 bytes`, () => {
            assertNothing(parse(c.build(fakePicture("jpeg", 63))));
            const picture = fakePicture("jpeg", 64);
            const file = c.build(picture);
            assertPicture(parse(file), file, picture, "image/jpeg");
        });

        it(`${c.name}: every truncated head gives a shorter view or nothing`, () => {
            const picture = fakePicture("png", 160, 7);
            const file = c.build(picture);
            const at = offsetOf(file, picture);
            for (let cut = 0; cut <= file.length; cut++) {
                const head = file.subarray(0, cut);
                const { artwork } = parse(head);
                if (artwork === null)
                    continue;
                assert.equal(artwork.bytes.byteOffset, at, `cut ${cut}`);
                assert.equal(artwork.bytes.length, Math.min(picture.length, cut - at), `cut ${cut}`);
                assert.deepEqual(Array.from(artwork.bytes), Array.from(picture.subarray(0, artwork.bytes.length)));
            }
            assert.notEqual(parse(file).artwork, null);
        });
    }

    it("a picture cut by the head is still shown from ID3 and MP4 heads, not from FLAC", () => {
        const picture = fakePicture("png", 160, 7);
        for (const c of CONTAINERS) {
            const file = c.build(picture);
            const head = file.subarray(0, offsetOf(file, picture) + 100);
            if (c.name === "FLAC")
                assertNothing(parse(head));
            else
                assertPicture(parse(head), head, picture.subarray(0, 100), "image/png");
        }
    });

    it("reads a Uint8Array inside a larger buffer, an ArrayBuffer, a Buffer and a DataView", () => {
        const picture = fakePicture("jpeg", 500, 8);
        for (const c of CONTAINERS) {
            const file = c.build(picture);
            const big = new Uint8Array(file.length + 77);
            big.set(file, 33);
            const inner = big.subarray(33, 33 + file.length);
            assertPicture(parse(inner), inner, picture, "image/jpeg");

            const { artwork } = parse(file.buffer);
            assert.equal(artwork.bytes.buffer, file.buffer);
            assert.equal(artwork.bytes.byteOffset, offsetOf(file, picture));

            const buf = Buffer.from(big.buffer, 33, file.length);
            assertPicture(parse(buf), buf, picture, "image/jpeg");

            assertPicture(parse(new DataView(big.buffer, 33, file.length)), inner, picture, "image/jpeg");
        }
    });
});

describe("files without embedded artwork", () => {
    const pcm = fakePicture("jpeg", 2000, 9); // audio bytes that happen to look like a picture

    const cases = [
        {
            name: "WAV",
            file: u8("RIFF", [...be32(4 + 24 + 8 + pcm.length)].reverse(), "WAVE",
                     "fmt ", 16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xac, 0, 0, 0x10, 0xb1, 2, 0, 4, 0, 16, 0,
                     "data", [...be32(pcm.length)].reverse(), pcm),
        },
        {
            name: "AIFF",
            file: u8("FORM", be32(4 + 26 + 16 + pcm.length), "AIFF",
                     "COMM", be32(18), 0, 2, be32(pcm.length / 4), 0, 16, 0x40, 0x0e, 0xac, 0x44, zeros(6),
                     "SSND", be32(8 + pcm.length), be32(0), be32(0), pcm),
        },
        { name: "Ogg", file: u8("OggS", 0, 2, zeros(20), pcm) },
        { name: "empty input", file: zeros(0) },
        { name: "a bare ID3 marker", file: u8("ID3") },
        { name: "a bare fLaC marker", file: u8("fLaC") },
        { name: "a bare ftyp atom", file: ftyp() },
    ];

    for (const c of cases) {
        it(c.name, () => {
            assertNothing(parse(c.file));
        });
    }

    it("input that is not bytes", () => {
        const detached = new ArrayBuffer(16);
        structuredClone(detached, { transfer: [detached] });
        for (const input of [undefined, null, 42, "ID3", [0x49, 0x44, 0x33], {}, { length: 10 }, detached])
            assertNothing(parse(input));
    });
});

describe("robustness", () => {
    // Small, fast, seeded generator (mulberry32).
    function prng(seed) {
        let a = seed >>> 0;
        return () => {
            a = (a + 0x6d2b79f5) >>> 0;
            let t = a;
            t = Math.imul(t ^ (t >>> 15), t | 1);
            t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
            return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
        };
    }

    it("parse never throws and always answers { artwork } on random and damaged input", () => {
        const random = prng(0xc0ffee);
        const int = (n) => Math.floor(random() * n);
        const noise = (n) => Uint8Array.from({ length: n }, () => int(256));
        // Mostly small numbers, so that sizes and lengths often land inside the input.
        const smallBytes = (n) => Uint8Array.from({ length: n }, () => (random() < 0.7 ? int(4) : int(256)));

        const valid = CONTAINERS.map((c) => c.build(fakePicture(random() < 0.5 ? "png" : "jpeg", 120)));

        const makers = [
            () => noise(int(300)),
            () => u8("ID3", 2 + int(3), 0, int(256), smallBytes(4), smallBytes(int(300))),
            () => u8("ID3", 3, 0, 0, syncsafe(int(400)), "APIC", smallBytes(int(300))),
            () => u8("fLaC", smallBytes(int(300))),
            () => u8("fLaC", int(256), be24(int(300)), smallBytes(int(300))),
            () => u8(noise(4), "ftyp", smallBytes(int(300))),
            () => u8(be32(8 + int(16)), "ftyp", smallBytes(int(16)), be32(int(400)), "moov", smallBytes(int(300))),
            () => {
                // A valid file with a few bytes changed, cut at a random length.
                const file = valid[int(valid.length)].slice();
                for (let i = int(6); i >= 0; i--)
                    file[int(file.length)] = random() < 0.5 ? int(256) : 0xff * int(2);
                return file.subarray(0, int(file.length + 1));
            },
        ];

        for (let i = 0; i < 4000; i++) {
            const input = makers[i % makers.length]();
            let result;
            assert.doesNotThrow(() => { result = parse(input); }, `input ${i}`);
            assert.deepEqual(Object.keys(result), ["artwork"], `input ${i}`);
            const { artwork } = result;
            if (artwork === null)
                continue;
            assert.equal(typeof artwork.mime, "string", `input ${i}`);
            assert.ok(artwork.mime.length > 0, `input ${i}`);
            assert.ok(artwork.bytes instanceof Uint8Array, `input ${i}`);
            assert.equal(artwork.bytes.buffer, input.buffer, `input ${i}`);
            assert.ok(artwork.bytes.length >= 64, `input ${i}`);
            assert.ok(artwork.bytes.byteOffset >= input.byteOffset, `input ${i}`);
            assert.ok(artwork.bytes.byteOffset + artwork.bytes.length <= input.byteOffset + input.length, `input ${i}`);
        }
    });
});
