"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");

const D = require(path.join(__dirname, "../../inspect/ui/drawings.js"));

const near = (actual, expected, eps = 1e-9) =>
    assert.ok(Math.abs(actual - expected) <= eps, `${actual} is not within ${eps} of ${expected}`);

test("loudness bins start 12 LU below the rounded integrated loudness", async (t) => {
    await t.test("-9.6 LUFS: bins from -22, the integrated loudness in -10 .. -9", () => {
        const bins = D.loudnessBins({
            lufs: -9.6,
            shortTerm: [-22, -21.5, -9.6, -9.01, -5.01, -5, -4, -22.01, -40, null, -10]
        });
        assert.equal(bins.lo, -22);
        assert.equal(bins.lufsBin, 12);
        assert.equal(bins.lo + bins.lufsBin, -10);
        const expected = new Array(17).fill(0);
        expected[0] = 2; // -22, -21.5
        expected[12] = 3; // -10, -9.6, -9.01
        expected[16] = 1; // -5.01; -5, -4, -22.01, -40 and null are outside or missing
        assert.deepEqual(bins.counts, expected);
    });

    await t.test("halves of a LU round upwards, the violet bin always holds the value", () => {
        for (const [lufs, lo] of [[-9.5, -21], [-14.5, -26], [-14.49, -26], [-14.51, -27], [-23, -35]]) {
            const bins = D.loudnessBins({ lufs, shortTerm: [lufs] });
            assert.equal(bins.lo, lo, `lo for ${lufs}`);
            assert.ok(lufs >= bins.lo + bins.lufsBin && lufs < bins.lo + bins.lufsBin + 1, `bin of ${lufs}`);
            assert.equal(bins.counts[bins.lufsBin], 1);
        }
    });

    await t.test("no integrated loudness or no short-term values: no bins", () => {
        for (const report of [null, {}, { lufs: null, shortTerm: [-10] }, { lufs: -10, shortTerm: [] },
                              { lufs: -10 }, { lufs: -Infinity, shortTerm: [-10] }]) {
            assert.equal(D.loudnessBins(report), null);
        }
    });
});

test("true peak position is clamped to the -12 .. 0 dBTP track", () => {
    const w = 240;
    const left = D.truePeakX(-12, w);
    const right = D.truePeakX(0, w);
    assert.ok(left >= 2 && right <= w - 2 && left < right, "inside the 2 px inset");
    assert.equal(D.truePeakX(0.7, w), right);
    assert.equal(D.truePeakX(3.2, w), right);
    assert.equal(D.truePeakX(-12.01, w), left);
    assert.equal(D.truePeakX(-60, w), left);
    near(D.truePeakX(-6, w), w / 2);
    near(D.truePeakX(-1, w), left + (11 / 12) * (right - left));
});

test("goniometer dots", async (t) => {
    const cx = 100, cy = 60, radius = 50;

    await t.test("a mono file puts every dot on the vertical axis, above the centre", () => {
        const pairs = [0, 0.5, 0, -0.9, 0, 1, 0, 0.02, -0, -0.3];
        const dots = D.goniometerDots(pairs, cx, cy, radius);
        assert.equal(dots.length, 5);
        for (const d of dots) {
            assert.equal(d.x, cx);
            assert.ok(d.y <= cy);
        }
        // mid -0.9 is folded up to the same height as +0.9
        near(dots[1].y, cy - 0.9 * radius * 0.92);
    });

    await t.test("left-only and right-only signals lean to their own side, inside the radius", () => {
        const [leftOnly, rightOnly] = D.goniometerDots([-0.5, 0.5, 0.5, 0.5], cx, cy, radius);
        assert.ok(leftOnly.x < cx && rightOnly.x > cx);
        near(leftOnly.y, rightOnly.y);
        for (const d of [leftOnly, rightOnly]) assert.ok(Math.hypot(d.x - cx, d.y - cy) <= radius);
    });

    await t.test("missing values and an odd tail are skipped, no points gives no dots", () => {
        assert.equal(D.goniometerDots([0.1, null, null, 0.2, 0.3, 0.4, 0.5], cx, cy, radius).length, 1);
        assert.deepEqual(D.goniometerDots([], cx, cy, radius), []);
        assert.deepEqual(D.goniometerDots(null, cx, cy, radius), []);
    });

    await t.test("the half disc sits 16 px above the bottom and fits the card", () => {
        assert.deepEqual(D.goniometerGeometry(300, 96), { cx: 150, cy: 80, radius: 76 });
        assert.deepEqual(D.goniometerGeometry(120, 200), { cx: 60, cy: 184, radius: 56 });
    });
});

test("fnv1a hashes UTF-16 code units to an unsigned 32-bit value", () => {
    for (const [text, hash] of [
        ["", 2166136261],
        ["a", 0xe40c292c],
        ["foobar", 0xbf9cf968],
        ["Mix v3.wav", 0xe2ebd8b8],
        ["\u20ac", 0xa93e2c4b], // one code unit above 0xff
        ["\u{1F3B5}", 0x442e75ca] // a surrogate pair: two code units
    ]) {
        assert.equal(D.fnv1a(text), hash, JSON.stringify(text));
    }
});

test("generated cover parameters", async (t) => {
    await t.test("the same name gives the same cover, different names different ones", () => {
        assert.deepEqual(D.coverParams(D.fnv1a("Night Drive.wav")), D.coverParams(D.fnv1a("Night Drive.wav")));
        assert.notDeepEqual(D.coverParams(D.fnv1a("Night Drive.wav")), D.coverParams(D.fnv1a("Night Drive 2.wav")));
        assert.notDeepEqual(D.coverParams(D.fnv1a("a")), D.coverParams(D.fnv1a("b")));
    });

    await t.test("shifts work on the signed view of the hash", () => {
        const p = D.coverParams(0x80000000);
        assert.equal(p.hue1, 240);
        assert.equal(p.hue2, 182); // a negative remainder pulls the hue below 200
        assert.equal(p.highlightX, 48);
        assert.equal(p.highlightY, 6);
    });

    await t.test("thirteen strokes fit the 144 px picture around its middle", () => {
        for (const name of ["", "a", "Mix v3.wav", "\u{1F3B5} demo.flac"]) {
            const { strokes, hue1 } = D.coverParams(D.fnv1a(name));
            assert.equal(strokes.length, 13);
            for (const half of strokes) assert.ok(half >= 6 && half <= 32 && 72 + half + 1.5 <= 144);
            assert.ok(hue1 >= 232 && hue1 < 292);
        }
    });

    await t.test("the picture is made once per track id", () => {
        let made = 0;
        const makeCanvas = () => {
            made++;
            return fakeCanvas();
        };
        const first = D.generatedCoverUrl("t-1", "Song.wav", makeCanvas);
        const again = D.generatedCoverUrl("t-1", "Song.wav", makeCanvas);
        const other = D.generatedCoverUrl("t-2", "Song.wav", makeCanvas);
        assert.equal(made, 2);
        assert.equal(first, again);
        assert.match(other, /^data:image\/png/);
        assert.equal(D.generatedCoverUrl("t-3", "x", () => { throw new Error("no canvas"); }), null);
    });
});

// A canvas whose context accepts every call.
function fakeCanvas() {
    const ctx = new Proxy({}, {
        get: (target, key) => (key in target ? target[key] : () => ({ addColorStop() {} })),
        set: (target, key, value) => { target[key] = value; return true; }
    });
    return { width: 0, height: 0, getContext: () => ctx, toDataURL: () => "data:image/png;base64,AAAA" };
}

test("crest columns average the blocks under each of 22 columns", async (t) => {
    const indices = (n) => Array.from({ length: n }, (_, i) => i);

    await t.test("fewer blocks than columns: each column takes the block under it", () => {
        const columns = D.crestColumns(indices(5));
        assert.equal(columns.length, 22);
        assert.deepEqual(columns.slice(0, 6), [0, 0, 0, 0, 0, 1]);
        assert.equal(columns[21], 4);
        assert.deepEqual([...new Set(columns)], [0, 1, 2, 3, 4]);
    });

    await t.test("a count that is not a multiple of 22 splits the blocks without overlap", () => {
        const columns = D.crestColumns(indices(30));
        assert.equal(columns.length, 22);
        assert.equal(columns[0], 0); // block 0
        assert.equal(columns[1], 1); // block 1
        assert.equal(columns[2], 2.5); // blocks 2, 3
        assert.equal(columns[21], 28.5); // blocks 28, 29
        const one = D.crestColumns(indices(44));
        assert.deepEqual(one, indices(22).map((i) => 2 * i + 0.5));
    });

    await t.test("missing blocks are left out of the average", () => {
        const values = new Array(44).fill(10);
        values[0] = null;
        values[2] = null;
        values[3] = null;
        const columns = D.crestColumns(values);
        assert.equal(columns[0], 10);
        assert.equal(columns[1], null);
        assert.deepEqual(D.crestColumns([]), []);
        assert.deepEqual(D.crestColumns(undefined), []);
    });

    await t.test("2 dB is an empty column and 20 dB a full one", () => {
        for (const [db, f] of [[2, 0], [-5, 0], [11, 0.5], [20, 1], [35, 1], [null, 0]]) {
            assert.equal(D.crestFraction(db), f, `crest ${db}`);
        }
    });
});

test("waveform bars", async (t) => {
    await t.test("the largest bar is 1, the others scaled by the 0.8 power", () => {
        // pairs: (min, max); the negative minimum counts by its size
        const bars = D.waveformBars([-0.1, 0.2, -0.8, 0.4, -0.1, 0.4, 0, 0], 4);
        assert.equal(bars.length, 4);
        assert.equal(bars[1], 1);
        near(bars[0], 0.25 ** 0.8);
        near(bars[2], 0.5 ** 0.8);
        assert.equal(bars[3], 0);
    });

    await t.test("silence stays flat, very quiet audio is scaled against 1e-6", () => {
        assert.deepEqual(D.waveformBars([0, 0, 0, 0, -0, 0], 3), [0, 0, 0]);
        const quiet = D.waveformBars([-1e-7, 1e-7, 0, 5e-8], 2);
        near(quiet[0], 0.1 ** 0.8, 1e-12);
        near(quiet[1], 0.05 ** 0.8, 1e-12);
    });

    await t.test("many columns per bar take their largest, fewer columns repeat", () => {
        const wave = [];
        for (let k = 0; k < 10; k++) wave.push(-0.1 * k, 0.05 * k);
        const two = D.waveformBars(wave, 2);
        near(two[0], (0.4 / 0.9) ** 0.8); // columns 0..4
        assert.equal(two[1], 1); // columns 5..9
        const wide = D.waveformBars([-0.5, 0.5, -1, 1], 6);
        near(wide[0], 0.5 ** 0.8);
        assert.deepEqual(wide.slice(3), [1, 1, 1]);
    });

    await t.test("no waveform gives flat bars, missing values count as silence", () => {
        assert.deepEqual(D.waveformBars([], 3), [0, 0, 0]);
        assert.deepEqual(D.waveformBars(null, 2), [0, 0]);
        assert.deepEqual(D.waveformBars([null, 0.5, null, null], 2), [1, 0]);
    });

    await t.test("the glow level is the pair under the play position", () => {
        const report = { waveform: [-0.2, 0.1, -0.3, 0.9, 0, 0.5, -0.7, 0.6] };
        assert.equal(D.waveformLevelAt(report, 0, 8), 0.2);
        assert.equal(D.waveformLevelAt(report, 2.5, 8), 0.9);
        assert.equal(D.waveformLevelAt(report, 7.99, 8), 0.7);
        assert.equal(D.waveformLevelAt(report, 12, 8), 0.7);
        for (const [r, pos, dur] of [[null, 1, 8], [{ waveform: [] }, 1, 8], [report, 1, 0], [report, NaN, 8]]) {
            assert.equal(D.waveformLevelAt(r, pos, dur), 0);
        }
    });
});

test("frequency curve", async (t) => {
    const w = 300, top = 6, bottom = 78;

    await t.test("20 Hz .. 20 kHz on a log axis", () => {
        near(D.freqX(20, w), 0);
        near(D.freqX(200, w), 100);
        near(D.freqX(2000, w), 200);
        near(D.freqX(20000, w), 300);
    });

    await t.test("bands at their exact centres, the loudest at the top, 36 dB range", () => {
        const third = Array.from({ length: 29 }, (_, i) => -20 - i);
        third[16] = -10; // 1 kHz loudest
        third[28] = -100; // far below the range
        const points = D.curvePoints(third, w, top, bottom);
        assert.equal(points.length, 31);
        const band = points.slice(1, 30);
        near(band[16].x, D.freqX(1000, w));
        near(band[19].x, D.freqX(2000, w));
        near(band[0].x, D.freqX(1000 * 2 ** (-16 / 3), w));
        assert.equal(band[16].y, top);
        near(band[0].y, top + (10 / 36) * (bottom - top)); // -20 dB is 10 dB below the top
        assert.equal(band[28].y, bottom); // clamped
    });

    await t.test("the lead-in point drops 35 % towards the bottom, the tail 10 px but not below it", () => {
        const third = new Array(29).fill(-30);
        third[0] = -40;
        third[28] = -62;
        const points = D.curvePoints(third, w, top, bottom);
        const first = points[1];
        assert.equal(points[0].x, 0);
        near(points[0].y, first.y + 0.35 * (bottom - first.y));
        assert.equal(points[30].x, w);
        assert.equal(points[30].y, bottom); // last band 32 dB down: 10 px more would pass the bottom
        third[28] = -40;
        const raised = D.curvePoints(third, w, top, bottom);
        near(raised[30].y, raised[29].y + 10);
    });

    await t.test("missing bands sit at the bottom, no finite level gives no curve", () => {
        const third = new Array(29).fill(-20);
        third[5] = null;
        assert.equal(D.curvePoints(third, w, top, bottom)[6].y, bottom);
        assert.deepEqual(D.curvePoints(new Array(29).fill(null), w, top, bottom), []);
    });

    await t.test("the stand-in curve has 31 points across the width", () => {
        const points = D.placeholderCurve(w, top, bottom);
        assert.equal(points.length, 31);
        assert.equal(points[0].x, 0);
        assert.equal(points[30].x, w);
        near(points[0].y, bottom - 0.55 * (bottom - top));
        for (const p of points) assert.ok(p.y > top && p.y < bottom);
    });
});

test("placeholder bars stay between a quarter and three quarters", () => {
    for (const [n, seed] of [[17, 1], [22, 4]]) {
        const heights = D.placeholderHeights(n, seed);
        assert.equal(heights.length, n);
        for (const v of heights) assert.ok(v >= 0.25 && v <= 0.75);
        assert.ok(new Set(heights).size > n / 2, "the bars vary");
    }
    assert.notDeepEqual(D.placeholderHeights(17, 1), D.placeholderHeights(17, 4));
});

test("score ring", async (t) => {
    await t.test("moves 12 % of the way and lands exactly on the target", () => {
        near(D.ringStep(0, 1), 0.12);
        near(D.ringStep(0.5, 0), 0.44);
        assert.equal(D.ringStep(0.9996, 1), 1);
        assert.equal(D.ringStep(0.3, 0.3), 0.3);
        for (const [from, to] of [[0, 0.87], [0.87, 0.12], [0.5, 0]]) {
            let shown = from;
            let frames = 0;
            while (shown !== to && frames < 1000) {
                shown = D.ringStep(shown, to);
                frames++;
            }
            assert.equal(shown, to);
            assert.ok(frames > 10 && frames < 100, `${frames} frames from ${from} to ${to}`);
        }
        assert.equal(D.ringStep(NaN, 0.4), 0.4);
    });

    await t.test("hidden below 0.003, circumference of the 242 px circle", () => {
        assert.equal(D.ringVisible(0.0029), false);
        assert.equal(D.ringVisible(0.003), true);
        assert.equal(D.ringVisible(0), false);
        near(D.ringCircumference(), 2 * Math.PI * D.RING_RADIUS);
        assert.equal(D.RING_RADIUS, 242);
        assert.equal(D.RING_FRAME, 500);
    });
});

test("score count-up", () => {
    assert.equal(D.countUp(0, 87, 0), 0);
    assert.equal(D.countUp(0, 87, 1100), 87);
    assert.equal(D.countUp(0, 87, 5000), 87);
    assert.equal(D.countUp(64, 87, -20), 64);
    assert.equal(D.countUp(90, 41, 1100), 41);
    // ease-out: most of the way is covered early, never overshooting
    const half = D.countUp(0, 100, 550);
    assert.equal(half, 88); // 1 - 0.5^3 = 0.875
    let previous = 0;
    for (let ms = 0; ms <= 1100; ms += 50) {
        const shown = D.countUp(0, 100, ms);
        assert.ok(shown >= previous && shown <= 100);
        previous = shown;
    }
});

test("canvas ratio is the pixel ratio times the page scale, within 2 .. 4", () => {
    for (const [dpr, scale, r] of [[1, 1, 2], [2, 1, 2], [2, 1.25, 2.5], [3, 1.25, 3.75], [4, 1.25, 4], [1, 0.5, 2],
                                   [undefined, 1, 2], [2, NaN, 2]]) {
        assert.equal(D.canvasRatio(dpr, scale), r, `${dpr} x ${scale}`);
    }
});

test("globe", async (t) => {
    await t.test("the shade lets 14 % of the light through at the centre, all of it in the middle band, 8 % at the rim", () => {
        for (const [u, light] of [[0, 0.14], [0.363, 0.4], [0.66, 1], [0.7, 1], [0.91, 0.55], [1, 0.08], [1.2, 0.08],
                                  [-1, 0.14], [NaN, 0.14]]) {
            near(D.globeShade(u), light, 1e-9);
        }
    });

    // One dot each, facing the viewer at turn 0 unless said otherwise.
    const dot = (lat, lon, extra = {}) => ({ lat, lon, size: 1, alpha: 0.7, lilac: false, ...extra });
    const drawn = (batches) => batches.flatMap((batch, index) => {
        const out = [];
        for (let i = 0; i < batch.length; i += 3) out.push({ index, x: batch[i], y: batch[i + 1], r: batch[i + 2] });
        return out;
    });

    await t.test("dots on the far side are left out; the turn moves the others", () => {
        assert.deepEqual(drawn(D.globeBatches([dot(0, Math.PI)], 0, true)), []);
        const [front] = drawn(D.globeBatches([dot(0, 0)], 0, true));
        near(front.x, 448);
        near(front.y, 448);
        const [turned] = drawn(D.globeBatches([dot(0, 0)], Math.PI / 3, true));
        near(turned.x, 448 + 448 * Math.sin(Math.PI / 3));
    });

    await t.test("a dot is dimmed by the shade where it is: least in the middle band, more at the centre and rim", () => {
        const stepAt = (lat, lon) => drawn(D.globeBatches([dot(lat, lon)], 0, true))[0].index;
        const centre = stepAt(0, 0);
        const band = stepAt(0, Math.asin(0.68));
        const rim = stepAt(0, Math.asin(0.99));
        assert.ok(band > centre && centre > 0 && band > rim, `steps: centre ${centre}, band ${band}, rim ${rim}`);
        // Without a track the globe is dimmer; lilac dots batch apart from white ones.
        assert.ok(drawn(D.globeBatches([dot(0, Math.asin(0.68))], 0, false))[0].index < band);
        assert.ok(drawn(D.globeBatches([dot(0, Math.asin(0.68), { lilac: true })], 0, true))[0].index >= 32);
    });

    await t.test("its canvas follows the page's resolution, never below one pixel per device pixel", () => {
        for (const [dpr, scale, ratio] of [[1, 0.967, 1], [1, 1.25, 1.25], [2, 0.8, 1.6], [2, 1.25, 2.5], [3, 2, 4],
                                           [NaN, 1, 1], [0, 0, 1]]) {
            near(D.globeRatio(dpr, scale), ratio);
        }
    });
});

test("the album chart keeps 20 tracks readable: columns, values in their panels, labels apart", () => {
  const tracks = [];
  for (let i = 0; i < 20; i++)
    tracks.push({ lufs: i === 3 ? -31 : i === 6 ? -7.5 : -14 + (i % 5) * 0.4, truePeakDb: i === 6 ? 1.8 : -1.2 - (i % 4) });
  tracks.push({ lufs: null, truePeakDb: null }); // silent: no loudness, no peak
  const w = 900, h = 226;
  const g = D.albumChartGeometry(tracks, -14, -1, w, h);

  assert.ok(g.slot >= 40, `a column is ${g.slot} px wide`);
  assert.ok(g.loudness.bottom < g.peak.top, "the panels do not overlap");
  assert.ok(g.peak.bottom < h, "the track numbers have room");
  g.columns.slice(0, 20).forEach((c, i) => {
    assert.ok(c.lufsY >= g.loudness.top && c.lufsY <= g.loudness.bottom, `track ${i + 1}'s loudness is in its panel`);
    assert.ok(c.peakY >= g.peak.top && c.peakY <= g.peak.bottom, `track ${i + 1}'s true peak is in its panel`);
    assert.ok(c.barWidth <= g.slot * 0.5 && c.barWidth >= 3);
  });
  assert.equal(g.columns[20].lufsY, null);
  assert.equal(g.columns[20].peakY, null);
  // The loudest track is above the target, the quietest below, the hot peak above the ceiling.
  assert.ok(g.columns[6].lufsY < g.targetY && g.columns[3].lufsY > g.targetY);
  assert.ok(g.columns[6].peakY < g.ceilingY);
  for (const panel of [g.loudness, g.peak])
    for (let i = 1; i < panel.ticks.length; i++)
      assert.ok(panel.ticks[i - 1].y - panel.ticks[i].y >= 18, "value labels stand apart");
});
