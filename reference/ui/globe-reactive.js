// Slow, smoothed values for the reference page's globe light, taken from the live frame of
// the source being heard: low end, energy, transients, left/right balance and width, each
// 0..1 (balance -1..1), plus how much of the light is shown at all. Reads frames only;
// never calls the native side and draws nothing. Loads as a page script (global
// GlobeReactive) and, outside a browser, as a CommonJS module.
(function (root, factory) {
  "use strict";
  var api = factory();
  if (typeof module === "object" && module && module.exports) module.exports = api;
  else root.GlobeReactive = api;
})(typeof self !== "undefined" ? self : this, function () {
  "use strict";

  var FLOOR_DB = -120;
  var KEYS = ["low", "energy", "transient", "balance", "width", "amount"];

  // Per update call, so per display frame: attack when the target is above the value,
  // release otherwise.
  var RATES = Object.freeze({
    low: Object.freeze({ attack: 0.07, release: 0.025 }),
    energy: Object.freeze({ attack: 0.05, release: 0.02 }),
    transient: Object.freeze({ attack: 0.22, release: 0.035 }),
    balance: Object.freeze({ attack: 0.04, release: 0.04 }),
    width: Object.freeze({ attack: 0.03, release: 0.03 }),
    amount: Object.freeze({ attack: 0.05, release: 0.02 })
  });

  function isNum(v) {
    return typeof v === "number" && isFinite(v);
  }

  function clamp01(v) {
    return isNum(v) ? (v < 0 ? 0 : v > 1 ? 1 : v) : 0;
  }

  // Power mean of the bins between f0 and f1, in dB; the floor when the range holds no bin.
  function meanDb(fft, binHz, f0, f1) {
    if (!fft || typeof fft.length !== "number" || !isNum(binHz) || binHz <= 0) return FLOOR_DB;
    var first = Math.max(1, Math.ceil(f0 / binHz));
    var last = Math.min(fft.length - 1, Math.floor(f1 / binHz));
    if (last < first) return FLOOR_DB;
    var sum = 0;
    for (var i = first; i <= last; i++) {
      var db = fft[i];
      sum += Math.pow(10, (isNum(db) ? db : FLOOR_DB) / 10);
    }
    return 10 * Math.log10(Math.max(sum / (last - first + 1), 1e-12));
  }

  // Raw values of one frame, no smoothing.
  function measure(frame) {
    var f = frame && typeof frame === "object" ? frame : {};
    var peakL = isNum(f.peakL) ? Math.max(0, f.peakL) : 0;
    var peakR = isNum(f.peakR) ? Math.max(0, f.peakR) : 0;
    var sum = peakL + peakR;
    var balance = sum > 1e-6 ? (peakR - peakL) / sum : 0;
    return {
      low: clamp01((meanDb(f.fft, f.binHz, 30, 120) + 62) / 40),
      energy: clamp01((meanDb(f.fft, f.binHz, 40, 12000) + 70) / 45),
      balance: balance < -1 ? -1 : balance > 1 ? 1 : balance,
      width: clamp01(f.width / 100)
    };
  }

  function GlobeReactive() {
    this.low = 0;
    this.energy = 0;
    this.transient = 0;
    this.balance = 0;
    this.width = 0;
    this.amount = 0;
    this.previousEnergy = 0;
  }

  GlobeReactive.prototype.values = function () {
    return { low: this.low, energy: this.energy, transient: this.transient, balance: this.balance,
             width: this.width, amount: this.amount };
  };

  // One step toward the frame's values (or toward rest when there is nothing to hear).
  GlobeReactive.prototype.update = function (frame, active) {
    var targets;
    if (frame && typeof frame === "object" && active && !frame.silent) {
      var m = measure(frame);
      var rise = Math.max(0, m.energy - this.previousEnergy);
      targets = { low: m.low, energy: m.energy, transient: clamp01(rise * 6), balance: m.balance, width: m.width,
                  amount: 1 };
      this.previousEnergy = m.energy;
    } else {
      targets = { low: 0, energy: 0, transient: 0, balance: 0, width: 0, amount: 0 };
      this.previousEnergy = 0;
    }
    for (var k = 0; k < KEYS.length; k++) {
      var key = KEYS[k];
      var value = this[key];
      var target = targets[key];
      var rate = target > value ? RATES[key].attack : RATES[key].release;
      this[key] = value + (target - value) * rate;
    }
    return this.values();
  };

  return { GlobeReactive: GlobeReactive, measure: measure, RATES: RATES };
});
