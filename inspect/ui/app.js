// The Inspect page's controller: it asks the engine for tracks, reports and transport
// state, asks InsReport for verdicts, score and the Checked gain, and draws. It holds no
// measurement logic and no thresholds.
(function (global) {
  "use strict";

  var doc = global.document;
  var Report = global.InsReport;
  var Drawings = global.InsDrawings;

  var LAYOUT = Object.freeze({ designWidth: 1440, designHeight: 960, minScale: 0.5, maxScale: 1.25,
                               margin: 16, chassis: 4 });
  global.CorvaneInspectLayout = LAYOUT;

  var STORAGE_PREFIX = "corvane-inspect.";
  var TOAST_MS = 2800;
  var SEEK_STEP_SECONDS = 5;
  var PLAYING_REDRAW_MS = 33;
  var RESCALE_THRESHOLD = 0.01;

  // Texts that name a platform facility follow the platform the page runs on.
  var IS_MAC = /Mac|iPhone|iPad/.test(global.navigator.platform || "");
  var REVEAL_LABEL = IS_MAC ? "Show in Finder" : "Show in file manager";
  var OPEN_KEY_CAP = IS_MAC ? "\u2318O" : "Ctrl+O";

  var CARDS = [
    { key: "loudness", eyebrow: "Loudness", detail: "Integrated loudness",
      help: "Integrated loudness (LUFS, EBU R128) of the whole track. Streaming services turn louder tracks down to their target, so being far above it buys no extra loudness, only less dynamics." },
    { key: "truePeak", eyebrow: "True peak", detail: "Highest inter-sample peak",
      help: "The highest peak including peaks between samples (4x oversampled). Keeping it at or below \u22121 dBTP leaves room for MP3/AAC encoding without distortion. Also checks for clipped samples." },
    { key: "dynamics", eyebrow: "Dynamics", detail: "Peak to loudness ratio",
      help: "Peak to loudness ratio (true peak minus LUFS) plus crest factor per 0.4 s. Around 8 to 14 dB keeps punch and clarity; much lower means heavy limiting." },
    { key: "lowEnd", eyebrow: "Low end", detail: "Energy below 150 Hz",
      help: "Share of the track's energy below 150 Hz (kick, bass, sub), compared with balanced releases. The curve shows the long-term spectrum with the low region highlighted." },
    { key: "stereo", eyebrow: "Stereo image", detail: "Width and mono compatibility",
      help: "Stereo width, L/R correlation and how much level is lost when the track is summed to mono (phones, clubs, smart speakers). The plot is a goniometer of the actual samples." },
    { key: "spectral", eyebrow: "Spectral balance", detail: "Tonal balance across the range",
      help: "The overall slope of the spectrum (dB per octave) and any region that stands out. Natural sounding mixes fall gently towards the highs." }
  ];

  var KEYS = [["Space", "play"], ["A", "original"], ["B", "checked"], ["\u2190 \u2192", "seek"],
              [OPEN_KEY_CAP, "open"], ["R", "analyze again"]];

  function $(id) { return doc.getElementById(id); }

  // ----- stored settings

  // The application's engine keeps settings itself; in a browser, local storage does.
  function settingsStore() {
    return engine.settings || global.localStorage;
  }

  function readSetting(key, fallback) {
    try {
      var stored = settingsStore().getItem(STORAGE_PREFIX + key);
      return stored === null ? fallback : JSON.parse(stored);
    } catch (error) {
      return fallback;
    }
  }

  function writeSetting(key, value) {
    try {
      settingsStore().setItem(STORAGE_PREFIX + key, JSON.stringify(value));
    } catch (error) { /* the setting lasts for this session only */ }
  }

  // ----- engine (a page opened outside the application has none and stays empty)

  function inertEngine() {
    var nothing = function () { return Promise.resolve(null); };
    return { kind: "none", canReveal: false, canOpenDialog: false, tracks: [], currentId: "", current: null,
             playing: false, position: 0, duration: 0, track: function () { return null; },
             on: function () {}, openDialog: nothing, openFolderDialog: nothing, addFiles: nothing, analyze: nothing, select: function () {},
             remove: nothing, play: nothing, pause: nothing, toggle: nothing, seek: function () {},
             setVolume: nothing, setPlaybackGainDb: nothing, reveal: nothing, openUrl: nothing };
  }

  var engine = typeof global.InsEngine === "function" ? new global.InsEngine() : inertEngine();
  global.__insEngine = engine;

  // ----- controller state

  var state = {
    target: validTargetId(readSetting("target", "streaming")),
    mode: "original",
    interp: null,
    shownScore: null,
    scale: 1,
    ratio: 2,
    openMenu: null,
    analysing: null // id of the track the queue last asked to analyse
  };

  var anim = {
    ring: 0, ringDrawn: false,
    countFrom: 0, countTo: null, countStart: 0,
    lastFrame: 0, lastWaveDraw: 0,
    hoverX: null, seeking: false
  };

  var toastTimer = null;
  var globe = null;

  function validTargetId(id) {
    return Report.TARGETS.some(function (t) { return t.id === id; }) ? id : Report.TARGETS[0].id;
  }

  function selectedTarget() {
    return Report.TARGETS.find(function (t) { return t.id === state.target; }) || Report.TARGETS[0];
  }

  // Interpretations per report and target, so list rows do not recompute on every render.
  var interpretations = new WeakMap();

  function interpretationOf(track) {
    if (!track || !track.report || typeof track.report !== "object")
      return null;
    var cached = interpretations.get(track.report);
    if (cached && cached.target === state.target)
      return cached.result;
    var result = Report.interpret(track.report, { targetLufs: selectedTarget().lufs });
    interpretations.set(track.report, { target: state.target, result: result });
    return result;
  }

  function isBusy(track) {
    return !!track && (track.status === "analyzing" || track.status === "loading");
  }

  function pageState(track) {
    if (!track) return "empty";
    if (isBusy(track)) return "analyzing";
    if (track.report) return "done";
    if (track.status === "error") return "error";
    return "ready";
  }

  function hasDuration(track) {
    return !!track && typeof track.duration === "number" && track.duration > 0;
  }

  // ----- text helpers

  function metaLine(track) {
    if (!track) return "";
    if (track.status === "loading") return "Reading file\u2026";
    if (track.status === "error" && !hasDuration(track)) return "Could not read this file";

    var parts = [];
    if (hasDuration(track)) parts.push(Drawings.formatTime(track.duration));
    if (track.format) parts.push(track.format);
    if (track.sampleRate > 0) {
      var khz = track.sampleRate / 1000;
      parts.push((khz % 1 === 0 ? String(khz) : khz.toFixed(1)) + " kHz");
    }
    if (track.channels > 0)
      parts.push(track.channels === 1 ? "Mono" : track.channels === 2 ? "Stereo" : track.channels + " ch");
    return parts.join(" \u00b7 ");
  }

  function displayTitle(track) {
    return track ? (track.title || track.name || "") : "";
  }

  function el(tag, className, text) {
    var node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function icon(symbol) {
    var svg = doc.createElementNS("http://www.w3.org/2000/svg", "svg");
    var use = doc.createElementNS("http://www.w3.org/2000/svg", "use");
    use.setAttribute("href", "#" + symbol);
    svg.appendChild(use);
    return svg;
  }

  // ----- covers

  // Embedded pictures the web view could not decode (a valid head over a broken body):
  // their tracks show the generated cover instead.
  var brokenArtwork = new Set();

  function fillCover(slot, track) {
    slot.textContent = "";
    if (!track) {
      var empty = el("span", "cover cover-empty");
      empty.appendChild(icon("i-note"));
      slot.appendChild(empty);
      return;
    }
    var generated = Drawings.generatedCoverUrl(track.id, track.name || "");
    var artwork = track.artworkUrl && !brokenArtwork.has(track.artworkUrl) ? track.artworkUrl : null;
    var img = el("img", "cover");
    img.alt = "";
    if (artwork) {
      img.addEventListener("error", function () {
        brokenArtwork.add(artwork);
        if (generated) img.src = generated;
        else img.removeAttribute("src");
      }, { once: true });
    }
    img.src = artwork || generated;
    slot.appendChild(img);
  }

  // The full file name, shown on hover where the name is cut short.
  function fullName(track) {
    return track ? (track.name || displayTitle(track)) : "";
  }

  // ----- rendering

  function renderAll() {
    var track = engine.current;
    state.interp = interpretationOf(track);
    $("app").setAttribute("data-state", pageState(track));

    renderHeader(track);
    renderList();
    renderFileCard(track);
    renderCards(track);
    renderScore(track);
    renderTransport();
    renderFooter(track);
    sendPlaybackGain();
    if (album.open) {
      renderAlbum();
      refreshAlbum();
    }
  }

  function renderHeader(track) {
    var tracks = engine.tracks;
    var index = track ? tracks.indexOf(track) : -1;

    fillCover($("pickerCover"), track);
    $("pickerTitle").textContent = track ? displayTitle(track) : "No track loaded";
    $("pickerTitle").title = fullName(track);
    $("pickerMeta").textContent = track ? metaLine(track) : "Drop audio files or click to open";
    $("prevBtn").disabled = index <= 0;
    $("nextBtn").disabled = index < 0 || index >= tracks.length - 1;

    var button = $("analyzeBtn");
    var busy = isBusy(track);
    button.disabled = busy || (!!track && track.status === "error");
    button.textContent = busy ? "Analyzing\u2026" : track && track.report ? "Analyze again" : "Analyze";
  }

  function renderList() {
    var tracks = engine.tracks;
    $("trackCount").textContent = tracks.length === 0 ? "" : tracks.length + (tracks.length === 1 ? " file" : " files");
    $("albumBtn").disabled = tracks.length === 0;

    var rows = $("trackRows");
    rows.textContent = "";
    tracks.forEach(function (track) {
      var row = el("button", "list-row" + (track.id === engine.currentId ? " current" : ""));
      row.setAttribute("data-id", track.id);
      var cover = el("span");
      fillCover(cover, track);
      row.appendChild(cover);

      var text = el("span", "picker-text");
      var title = el("span", "track-title", displayTitle(track));
      title.title = fullName(track);
      text.appendChild(title);
      text.appendChild(el("span", "track-meta", metaLine(track)));
      row.appendChild(text);

      var interp = interpretationOf(track);
      var score = track.status === "analyzing" ? "\u2026"
                : interp && interp.score !== null ? String(interp.score) : "";
      row.appendChild(el("span", "row-score", score));

      var remove = el("span", "row-remove");
      remove.setAttribute("role", "button");
      remove.setAttribute("title", "Remove");
      remove.setAttribute("data-remove", track.id);
      remove.appendChild(icon("i-close"));
      row.appendChild(remove);
      rows.appendChild(row);
    });
  }

  function renderFileCard(track) {
    fillCover($("fileCover"), track);
    $("fileName").textContent = track ? fullName(track) : "No file";
    $("fileName").title = fullName(track);
    $("fileMeta").textContent = track ? metaLine(track) : "";
    $("moreBtn").disabled = !track;
  }

  function buildCards() {
    CARDS.forEach(function (card) {
      var node = doc.querySelector('.card[data-key="' + card.key + '"]');
      var text = el("div", "card-text");
      var head = el("div", "card-head");
      var status = el("span", "status-icon");
      status.appendChild(icon("i-dash"));
      head.appendChild(status);
      head.appendChild(el("span", "", card.eyebrow));
      var help = el("span", "help", "?");
      help.title = card.help;
      head.appendChild(help);
      text.appendChild(head);
      text.appendChild(el("div", "card-value", "\u2014"));
      text.appendChild(el("div", "card-detail", card.detail));
      node.appendChild(text);
      node.appendChild(el("canvas"));
    });
  }

  // "−14.0 LUFS" is shown with its unit in smaller type.
  function setValueText(node, title) {
    node.textContent = "";
    var match = /^(.*\d)\s+([A-Za-z][A-Za-z\/]*)$/.exec(title);
    if (!match) {
      node.textContent = title;
      return;
    }
    node.appendChild(doc.createTextNode(match[1]));
    node.appendChild(el("small", "", match[2]));
  }

  function renderCards(track) {
    var interp = state.interp;
    var busy = isBusy(track);
    var report = track ? track.report : null;

    CARDS.forEach(function (card) {
      var node = doc.querySelector('.card[data-key="' + card.key + '"]');
      var verdict = interp ? interp.cards[card.key] : null;
      var value = node.querySelector(".card-value");
      var status = verdict ? verdict.status : null;

      if (verdict) {
        node.setAttribute("data-status", status);
        setValueText(value, verdict.title);
        value.title = verdict.value !== verdict.title ? verdict.value : "";
        node.querySelector(".card-detail").textContent = verdict.detail;
      } else {
        node.removeAttribute("data-status");
        value.textContent = "\u2014";
        value.title = "";
        node.querySelector(".card-detail").textContent = busy ? "Measuring\u2026" : card.detail;
      }

      var statusIcon = node.querySelector(".status-icon");
      statusIcon.textContent = "";
      statusIcon.appendChild(icon(status === "good" ? "i-check" : status === "warn" ? "i-excl" : "i-dash"));

      drawCardPlot(node, card.key, report, status, false);
    });
  }

  // Plots are redrawn only when what they show changes.
  function drawCardPlot(node, key, report, status, force) {
    var canvas = node.querySelector("canvas");
    var drawn = canvas.__drawn;
    if (!force && drawn && drawn.report === report && drawn.status === status && drawn.ratio === state.ratio)
      return;
    Drawings.drawCard(key, canvas, report, status, state.ratio);
    canvas.__drawn = { report: report, status: status, ratio: state.ratio };
  }

  function renderScore(track) {
    var scoreView = $("orbScore"), busyView = $("orbBusy"), emptyView = $("orbEmpty");
    var interp = state.interp;
    var orb = $("orb");

    orb.setAttribute("data-clickable", track ? "false" : "true");
    scoreView.hidden = busyView.hidden = emptyView.hidden = true;
    loop.globeStale = true; // the globe follows the track's state at once
    wake();

    if (!track) {
      emptyView.hidden = false;
      setScoreTarget(null);
      return;
    }

    if (isBusy(track)) {
      busyView.hidden = false;
      $("busyPercent").textContent = Math.round((track.progress || 0) * 100) + "%";
      $("busyStage").textContent = track.stage || "";
      return;
    }

    scoreView.hidden = false;
    if (interp && interp.score !== null) {
      setScoreTarget(interp.score);
      $("scoreLabel").textContent = interp.label;
      $("scoreBar").style.width = interp.score + "%";
      return;
    }

    setScoreTarget(null);
    $("scoreLabel").textContent = track.status === "error" ? (track.error || "")
                                : interp && interp.silent ? interp.label
                                : "Press Analyze to check this track";
    $("scoreBar").style.width = "0%";
  }

  // Starts the count-up towards a new score (from the score shown now), or shows a dash.
  function setScoreTarget(score) {
    $("scoreFigure").classList.toggle("none", score === null);
    if (score === null) {
      anim.countTo = null;
      state.shownScore = null;
      $("scoreNumber").textContent = "\u2014";
      return;
    }
    if (anim.countTo === score)
      return;
    anim.countFrom = state.shownScore === null ? 0 : state.shownScore;
    anim.countTo = score;
    anim.countStart = global.performance.now();
  }

  function ringTargetFraction() {
    var track = engine.current;
    if (!track) return 0;
    if (isBusy(track)) return Math.min(1, Math.max(0, track.progress || 0));
    if (state.interp && state.interp.score !== null) return state.interp.score / 100;
    return 0;
  }

  function renderTransport() {
    var track = engine.current;
    var button = $("playBtn");
    var playable = !!track && track.status !== "loading" && !(track.status === "error" && !hasDuration(track));
    button.disabled = !playable;
    button.textContent = "";
    button.appendChild(icon(engine.playing ? "i-pause" : "i-play"));
    button.title = engine.playing ? "Pause" : "Play";
    button.setAttribute("aria-label", button.title);
    renderTime();
    renderWaveform();
    wake();
  }

  function renderTime() {
    $("time").textContent = Drawings.formatTime(engine.position) + " / " + Drawings.formatTime(engine.duration);
  }

  function renderWaveform() {
    var track = engine.current;
    Drawings.drawWaveform($("waveform"), track ? track.report : null,
                          { position: engine.position, duration: engine.duration, hoverX: anim.hoverX },
                          state.ratio);
    anim.lastWaveDraw = global.performance.now();
  }

  function renderFooter(track) {
    var checked = !!track && !!track.report && !(state.interp && state.interp.silent);
    $("headline").textContent = checked ? "Your track is checked." : "Know where your track stands.";
  }

  function renderModes() {
    Array.prototype.forEach.call(doc.querySelectorAll(".mode"), function (button) {
      button.classList.toggle("selected", button.getAttribute("data-mode") === state.mode);
    });
  }

  function renderSettings() {
    var targets = $("targets");
    targets.textContent = "";
    Report.TARGETS.forEach(function (target) {
      var button = el("button", "target" + (target.id === state.target ? " selected" : ""));
      button.setAttribute("data-target", target.id);
      button.title = target.hint;
      button.appendChild(el("b", "", target.label));
      button.appendChild(el("span", "", Report.fmt(target.lufs, 0) + " LUFS"));
      targets.appendChild(button);
    });
  }

  function buildKeys() {
    var keys = $("keys");
    KEYS.forEach(function (entry) {
      keys.appendChild(el("kbd", "", entry[0]));
      keys.appendChild(el("span", "", entry[1]));
    });
  }

  // ----- playback level

  function sendPlaybackGain() {
    var gain = state.mode === "checked" && state.interp ? state.interp.gainDb : 0;
    engine.setPlaybackGainDb(gain);
  }

  function setMode(mode, byUser) {
    state.mode = mode;
    renderModes();
    sendPlaybackGain();
    if (!byUser || mode !== "checked")
      return;
    var interp = state.interp;
    if (!interp) {
      showToast("Analyze the track first, Checked plays it at the platform level.");
      return;
    }
    var target = selectedTarget();
    var gain = interp.gainDb;
    showToast("Checked: played the way " + (target.id === "streaming" ? "streaming services" : target.label)
              + " would play it (" + (gain >= 0 ? "+" : "\u2212") + Math.abs(gain).toFixed(1) + " dB)");
  }

  function setTarget(id) {
    state.target = validTargetId(id);
    writeSetting("target", state.target);
    renderSettings();
    renderAll();
  }

  // ----- toast

  function showToast(message) {
    var toast = $("toast");
    toast.textContent = message;
    toast.classList.add("shown");
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { toast.classList.remove("shown"); }, TOAST_MS);
  }

  // ----- analysis queue: one analysis at a time, the current track first

  // A track without a report on the page waits for one: a "ready" track, or an "analyzed"
  // one whose report never reached the page (it was reloaded, or hidden when the report
  // was sent; events are not kept), analysed again to get it back.
  function awaitsReport(track) {
    return !!track && !track.report && (track.status === "ready" || track.status === "analyzed");
  }

  // A current track still being probed goes first all the same: probes finish in any
  // order, and the track the user is looking at should not wait behind the others.
  function nextToAnalyze() {
    var current = engine.current;
    if (awaitsReport(current)) return current;
    if (current && current.status === "loading") return null;
    return engine.tracks.find(awaitsReport) || null;
  }

  // Until its track is analysed (or failed, or gone): a report the page never gets must
  // not hold the queue up.
  function queueBusy() {
    var track = state.analysing && engine.track(state.analysing);
    return !!track && track.status !== "analyzed" && track.status !== "error";
  }

  function runAnalysis(id) {
    state.analysing = id;
    engine.analyze(id).then(runQueue);
  }

  function runQueue() {
    if (queueBusy()) return;
    var track = nextToAnalyze();
    if (track) runAnalysis(track.id);
  }

  function analyzeAgain() {
    var track = engine.current;
    if (!track || isBusy(track) || track.status === "error" || queueBusy())
      return;
    runAnalysis(track.id);
  }

  function pressAnalyze() {
    var track = engine.current;
    if (!track) {
      engine.openDialog();
      return;
    }
    if (!$("analyzeBtn").disabled && (track.report || awaitsReport(track)))
      analyzeAgain();
  }

  // ----- menus

  var MENUS = { list: "trackList", file: "fileMenu", settings: "settings" };

  function openMenu(name) {
    state.openMenu = state.openMenu === name ? null : name;
    Object.keys(MENUS).forEach(function (key) { $(MENUS[key]).hidden = key !== state.openMenu; });
    $("pickerWrap").classList.toggle("open", state.openMenu === "list");
  }

  function closeMenus() {
    if (state.openMenu !== null) openMenu(state.openMenu);
  }

  // ----- album view
  //
  // The figures are corvane-report's album figures, computed natively for the tracks
  // chosen here (every track unless some are left out) and shown as they come: the page
  // only formats them.

  var album = { open: false, excluded: new Set(), summary: null, request: 0 };

  function albumIds() {
    if (album.excluded.size === 0) return null;
    return engine.tracks.filter(function (t) { return !album.excluded.has(t.id); })
                        .map(function (t) { return t.id; });
  }

  function refreshAlbum() {
    if (!album.open) return;
    album.excluded.forEach(function (id) { if (!engine.track(id)) album.excluded.delete(id); }); // removed since
    var request = ++album.request;
    engine.album(albumIds(), state.target).then(function (summary) {
      if (request !== album.request || !album.open) return;
      album.summary = summary && typeof summary === "object" && summary.album ? summary : null;
      renderAlbum();
    });
  }

  function showAlbum(open) {
    album.open = open;
    $("albumView").hidden = !open;
    if (open) {
      renderAlbum();
      refreshAlbum();
    }
  }

  function figureTile(title, value, unit, detail) {
    var tile = el("div", "album-figure");
    tile.appendChild(el("small", "", title));
    var b = el("b", "", value);
    if (unit && value !== "\u2014") b.appendChild(el("small", "", unit));
    tile.appendChild(b);
    tile.appendChild(el("span", "", detail || "\u00a0"));
    return tile;
  }

  function signed(v, decimals) {
    return (typeof v === "number" && isFinite(v) && v >= 0 ? "+" : "") + Report.fmt(v, decimals);
  }

  function albumScopeText(a, waiting) {
    var total = engine.tracks.length;
    var chosen = total - engine.tracks.filter(function (t) { return album.excluded.has(t.id); }).length;
    var text = album.excluded.size === 0 ? "Every track in the list" : chosen + " of " + total + " tracks chosen";
    if (waiting > 0) text += " \u00b7 " + waiting + (waiting === 1 ? " track" : " tracks") + " not measured yet";
    return text;
  }

  function renderAlbum() {
    if (!album.open) return;
    var summary = album.summary;
    var a = summary ? summary.album : null;
    var target = selectedTarget();
    var count = a ? a.tracks : 0;

    $("albumTitle").textContent = a ? count + (count === 1 ? " track \u00b7 " : " tracks \u00b7 ") + Drawings.formatTime(a.duration)
                                    : "Album";
    var scope = $("albumScope");
    scope.textContent = albumScopeText(a, summary ? summary.waiting : 0);
    if (album.excluded.size > 0) {
      var all = el("button", "", "use every track");
      all.id = "albumAll";
      scope.appendChild(doc.createTextNode(" \u00b7 "));
      scope.appendChild(all);
    }

    var figures = $("albumFigures");
    figures.textContent = "";
    var gain = a && a.replayGain ? a.replayGain : null;
    var spread = a && a.quietest && a.loudest ? "quietest " + Report.fmt(a.quietest.lufs) + ", loudest " + Report.fmt(a.loudest.lufs) : "";
    figures.appendChild(figureTile("Integrated loudness", Report.fmt(a && a.lufs), "LUFS", "all tracks gated together"));
    figures.appendChild(figureTile("Loudness range", Report.fmt(a && a.lra), "LU", "over the whole album"));
    figures.appendChild(figureTile("True peak", Report.fmt(a && a.truePeakDb), "dBTP", "highest of any track"));
    figures.appendChild(figureTile("Loudness spread", Report.fmt(a && a.loudnessSpread), "LU", spread));
    figures.appendChild(figureTile("ReplayGain album gain", gain ? signed(gain.albumGain, 2) : "\u2014", "dB", "to \u221218 LUFS"));
    figures.appendChild(figureTile("ReplayGain album peak", gain ? gain.albumPeak.toFixed(6) : "\u2014", "", "linear true peak"));
    figures.setAttribute("data-figures", JSON.stringify(a ? {
      lufs: a.lufs, lra: a.lra, truePeakDb: a.truePeakDb, loudnessSpread: a.loudnessSpread,
      albumGain: gain ? gain.albumGain : null, albumPeak: gain ? gain.albumPeak : null } : null));

    var verdict = $("albumVerdict");
    var check = a ? a.target : null;
    var perTrack = summary ? summary.tracks : [];
    var passing = perTrack.filter(function (t) { return t.target && t.target.passes; }).length;
    if (!check || check.gain === null) {
      verdict.removeAttribute("data-status");
      verdict.querySelector("b").textContent = target.label + ": nothing to judge yet";
      verdict.querySelector("span").textContent = "The album needs at least one measured track with a loudness.";
    } else {
      verdict.setAttribute("data-status", check.passes && passing === perTrack.length ? "good" : "warn");
      verdict.querySelector("b").textContent = target.label + " plays the album at " + signed(check.gain) + " dB" +
        (check.passes ? ", true peak " + Report.fmt(check.truePeakAfterGain) + " dBTP: fine"
                      : ", true peak " + signed(check.truePeakAfterGain) + " dBTP: over the " + Report.fmt(check.ceiling) + " dBTP ceiling");
      verdict.querySelector("span").textContent = "Played one by one, " + passing + " of " + perTrack.length +
        (perTrack.length === 1 ? " track stays" : " tracks stay") + " under the ceiling at " + Report.fmt(check.lufs, 0) + " LUFS.";
    }

    var standOut = $("albumStandOut");
    standOut.textContent = "";
    if (a && a.standOut && a.standOut.length > 0) {
      standOut.appendChild(doc.createTextNode("More than 2 LU from the median " + Report.fmt(a.medianLufs) + " LUFS: "));
      a.standOut.forEach(function (t, i) {
        if (i > 0) standOut.appendChild(doc.createTextNode("; "));
        standOut.appendChild(el("b", "", t.file));
        standOut.appendChild(doc.createTextNode(" " + Report.fmt(Math.abs(t.difference)) + " LU " + (t.difference > 0 ? "louder" : "quieter")));
      });
    } else if (a && typeof a.medianLufs === "number") {
      standOut.textContent = "No track stands out: every one is within 2 LU of the median " + Report.fmt(a.medianLufs) + " LUFS.";
    }
    $("albumSave").disabled = !a || count === 0;

    renderAlbumRows(perTrack, a);
    drawAlbumChart(perTrack, a);
  }

  function renderAlbumRows(perTrack, a) {
    var byId = {};
    perTrack.forEach(function (t) { byId[t.id] = t; });
    var rows = $("albumRows");
    rows.textContent = "";
    engine.tracks.forEach(function (track, i) {
      var figures = byId[track.id];
      var included = !album.excluded.has(track.id);
      var row = el("div", "album-row");
      row.setAttribute("data-id", track.id);
      row.setAttribute("data-included", String(included));
      row.setAttribute("data-standout", String(!!(figures && figures.standOut)));
      var box = el("input");
      box.type = "checkbox";
      box.checked = included;
      box.setAttribute("data-album-pick", track.id);
      box.title = included ? "In the album: click to leave it out" : "Left out: click to include it";
      var pick = el("span");
      pick.appendChild(box);
      row.appendChild(pick);
      row.appendChild(el("span", "album-num", String(i + 1)));
      var title = el("span", "", displayTitle(track));
      title.title = fullName(track);
      row.appendChild(title);
      var lufs = figures ? figures.lufs : track.report ? track.report.lufs : null;
      var fromMedian = figures && a && typeof a.medianLufs === "number" && typeof figures.lufs === "number" ? figures.lufs - a.medianLufs : null;
      row.appendChild(el("span", "", Report.fmt(lufs) + " LUFS"));
      row.appendChild(el("span", "", fromMedian === null ? "\u2014" : signed(fromMedian) + " LU"));
      row.appendChild(el("span", "", Report.fmt(figures ? figures.truePeakDb : track.report ? track.report.truePeakDb : null) + " dBTP"));
      var check = figures ? figures.target : null;
      row.appendChild(el("span", "", check && check.gain !== null ? signed(check.gain) + " dB" : "\u2014"));
      row.appendChild(el("span", "", check && check.gain !== null ? signed(check.truePeakAfterGain) + " dBTP" : "\u2014"));
      var pill = el("span", "album-pill", !figures ? (isBusy(track) ? "\u2026" : "") : check && check.passes ? "fine" : "too hot");
      if (!figures) pill.className = "";
      else pill.setAttribute("data-status", check && check.passes ? "good" : "warn");
      row.appendChild(pill);
      rows.appendChild(row);
    });
  }

  function albumChartData(perTrack, a) {
    var byId = {};
    perTrack.forEach(function (t) { byId[t.id] = t; });
    var target = selectedTarget();
    var check = a ? a.target : null;
    return {
      targetLufs: target.lufs,
      ceilingDb: check ? check.ceiling : -1,
      albumLufs: a ? a.lufs : null,
      tracks: engine.tracks.map(function (track, i) {
        var figures = byId[track.id];
        var report = track.report || {};
        return { number: i + 1, lufs: figures ? figures.lufs : report.lufs, truePeakDb: figures ? figures.truePeakDb : report.truePeakDb,
                 standOut: !!(figures && figures.standOut), included: !!figures };
      })
    };
  }

  function drawAlbumChart(perTrack, a) {
    Drawings.drawAlbumChart($("albumChart"), albumChartData(perTrack, a), state.ratio);
  }

  function toggleAlbumTrack(id, included) {
    if (included) album.excluded.delete(id);
    else album.excluded.add(id);
    renderAlbum();
    refreshAlbum();
  }

  // ----- shared reports

  // The page's reading of a report, as the saved report shows it.
  function verdictsOf(track) {
    var interp = interpretationOf(track);
    if (!interp) return null;
    return {
      score: interp.score, label: interp.label,
      cards: CARDS.map(function (card) {
        var verdict = interp.cards[card.key] || {};
        return { eyebrow: card.eyebrow, title: verdict.title || "\u2014", detail: verdict.detail || "", status: verdict.status || "" };
      })
    };
  }

  // A picture drawn by the page's own drawing function at the report's size (wider and
  // taller than on screen, to read on a phone too), as a PNG.
  var REPORT_PICTURE_WIDTH = 600;
  var REPORT_PICTURE_RATIO = 2;

  function reportPicture(title, height, draw) {
    var canvas = el("canvas");
    canvas.style.cssText = "position: fixed; left: -10000px; top: 0; width: " + REPORT_PICTURE_WIDTH + "px; height: " + height + "px";
    doc.body.appendChild(canvas);
    try {
      draw(canvas, REPORT_PICTURE_RATIO);
      return { title: title, png: canvas.toDataURL("image/png") };
    } catch (error) {
      return null;
    } finally {
      doc.body.removeChild(canvas);
    }
  }

  function saveReport(kind) {
    var verdicts = {};
    var pictures = [];
    var ids;
    if (kind === "album") {
      ids = engine.tracks.filter(function (t) { return !album.excluded.has(t.id) && t.report; }).map(function (t) { return t.id; });
      var summary = album.summary;
      var data = albumChartData(summary ? summary.tracks : [], summary ? summary.album : null);
      pictures.push(reportPicture("Loudness and true peak of each track", 260, function (canvas, ratio) {
        Drawings.drawAlbumChart(canvas, data, ratio);
      }));
    } else {
      var track = engine.current;
      if (!track || !track.report) {
        showToast("Analyze the track first, then save its report.");
        return;
      }
      ids = [track.id];
      var spectral = interpretationOf(track) ? interpretationOf(track).cards.spectral : null;
      pictures.push(reportPicture("Waveform", 100, function (canvas, ratio) {
        Drawings.drawWaveform(canvas, track.report, {}, ratio);
      }));
      pictures.push(reportPicture("Spectrum", 220, function (canvas, ratio) {
        Drawings.drawCard("spectral", canvas, track.report, spectral ? spectral.status : null, ratio);
      }));
    }
    ids.forEach(function (id) { verdicts[id] = verdictsOf(engine.track(id)); });
    engine.saveReport({ kind: kind, ids: ids, target: state.target, verdicts: verdicts,
                        pictures: pictures.filter(Boolean) }).then(function (saved) {
      if (saved === true) showToast("Report saved.");
      else if (typeof saved === "string" && saved) showToast(saved);
    });
  }

  // ----- transport

  function togglePlay() {
    if (!$("playBtn").disabled) engine.toggle();
  }

  function seekBy(seconds) {
    if (engine.duration > 0) engine.seek(engine.position + seconds);
  }

  function seekToPointer(event) {
    var canvas = $("waveform");
    var rect = canvas.getBoundingClientRect();
    var fraction = rect.width > 0 ? (event.clientX - rect.left) / rect.width : 0;
    engine.seek(Math.min(1, Math.max(0, fraction)) * engine.duration);
  }

  // ----- scaling

  function applyScale() {
    var width = global.innerWidth, height = global.innerHeight;
    var edge = (LAYOUT.margin + LAYOUT.chassis) * 2;
    var scale = Math.max(LAYOUT.minScale, Math.min(LAYOUT.maxScale,
                                                   (width - edge) / LAYOUT.designWidth,
                                                   (height - edge) / LAYOUT.designHeight));
    var framedWidth = (LAYOUT.designWidth + 2 * LAYOUT.chassis) * scale;
    var framedHeight = (LAYOUT.designHeight + 2 * LAYOUT.chassis) * scale;
    var minWidth = Math.round(framedWidth + 2 * LAYOUT.margin);
    var minHeight = Math.round(framedHeight + 2 * LAYOUT.margin);

    doc.body.style.minWidth = minWidth + "px";
    doc.body.style.minHeight = minHeight + "px";
    var app = $("app");
    var view = doc.documentElement;
    var areaWidth = Math.max(view.clientWidth, minWidth), areaHeight = Math.max(view.clientHeight, minHeight);
    app.style.width = areaWidth + "px";
    app.style.height = areaHeight + "px";

    var chassis = $("chassis");
    chassis.style.left = (areaWidth - framedWidth) / 2 + "px";
    chassis.style.top = (areaHeight - framedHeight) / 2 + "px";
    chassis.style.transform = "scale(" + scale + ")";

    var changed = Math.abs(scale - state.scale) > RESCALE_THRESHOLD || !globe;
    state.scale = scale;
    if (changed)
      redrawCanvases();
  }

  function redrawCanvases() {
    state.ratio = Drawings.canvasRatio(global.devicePixelRatio || 1, state.scale);
    if (album.open) renderAlbum();
    var report = engine.current ? engine.current.report : null;
    CARDS.forEach(function (card) {
      var node = doc.querySelector('.card[data-key="' + card.key + '"]');
      drawCardPlot(node, card.key, report, node.getAttribute("data-status"), true);
    });
    renderWaveform();
    if (globe) {
      globe.redraw(Drawings.globeRatio(global.devicePixelRatio || 1, state.scale));
      loop.globeStale = true;
      wake();
    }
  }

  // ----- frame loop
  //
  // Every frame of the globe repaints the whole score disc in the web view, so frames run
  // only while something moves: at the display's rate while a track is analysed or
  // played and while the ring or the score count towards a new value, and otherwise a
  // few times a second, enough for the globe to keep turning. Nothing runs while the
  // page cannot be seen: hidden by the web view, or its window minimised or hidden,
  // which the application reports (the web view keeps a minimised window's page
  // "visible").

  var IDLE_GLOBE_FPS = 4;
  var MAX_STEP_SECONDS = 0.5; // longest time step a frame takes (after a stall)

  var loop = { frame: 0, timer: null, lastGlobe: 0, windowShown: true, globeStale: true };

  function pageVisible() {
    return loop.windowShown && doc.visibilityState !== "hidden";
  }

  // A frame as soon as the display takes one.
  function wake() {
    if (!pageVisible() || loop.frame) return;
    clearTimeout(loop.timer);
    loop.timer = null;
    loop.frame = global.requestAnimationFrame(frame);
  }

  function wakeIn(ms) {
    if (!pageVisible() || loop.frame || loop.timer) return;
    loop.timer = setTimeout(function () {
      loop.timer = null;
      wake();
    }, Math.max(0, ms));
  }

  function stopLoop() {
    global.cancelAnimationFrame(loop.frame);
    clearTimeout(loop.timer);
    loop.frame = 0;
    loop.timer = null;
    // Time spent unseen does not turn the globe or jump the ring.
    anim.lastFrame = 0;
    loop.lastGlobe = 0;
  }

  function visibilityChanged() {
    if (pageVisible()) {
      loop.globeStale = true;
      wake();
    } else {
      stopLoop();
    }
  }

  function secondsSince(then, now) {
    return then ? Math.min(MAX_STEP_SECONDS, Math.max(0, (now - then) / 1000)) : 0;
  }

  function frame(now) {
    loop.frame = 0;
    if (!pageVisible()) {
      stopLoop();
      return;
    }
    anim.lastFrame = now;

    var target = ringTargetFraction();
    var ring = Drawings.ringStep(anim.ring, target);
    if (ring !== anim.ring || !anim.ringDrawn) {
      var circumference = Drawings.ringCircumference();
      var ringNode = $("ringValue");
      ringNode.style.visibility = Drawings.ringVisible(ring) ? "visible" : "hidden";
      ringNode.setAttribute("stroke-dasharray", ring * circumference + " " + circumference);
      anim.ring = ring;
      anim.ringDrawn = true;
    }

    var counting = false;
    if (anim.countTo !== null) {
      var shown = Drawings.countUp(anim.countFrom, anim.countTo, now - anim.countStart);
      if (shown !== state.shownScore) {
        state.shownScore = shown;
        $("scoreNumber").textContent = String(shown);
      }
      counting = shown !== anim.countTo;
    }

    var track = engine.current;
    var busy = isBusy(track);
    var lively = busy || engine.playing || ring !== target || counting;
    var idleInterval = 1000 / IDLE_GLOBE_FPS;

    if (lively || loop.globeStale || !loop.lastGlobe || now - loop.lastGlobe >= idleInterval - 4) {
      var level = engine.playing && track ? Drawings.waveformLevelAt(track.report, engine.position, engine.duration) : 0;
      globe.frame(secondsSince(loop.lastGlobe, now),
                  { busy: busy, playing: engine.playing, hasTrack: !!track, level: level });
      loop.lastGlobe = now;
      loop.globeStale = false;
      $("orb").classList.toggle("globe-face", globe.hasFace);
    }

    if (engine.playing && now - anim.lastWaveDraw >= PLAYING_REDRAW_MS) {
      renderTime();
      renderWaveform();
    }

    if (lively) loop.frame = global.requestAnimationFrame(frame);
    else wakeIn(loop.lastGlobe + idleInterval - global.performance.now());
  }

  // ----- events from the engine

  engine.on("library", function () {
    renderAll();
    runQueue();
  });

  engine.on("progress", function (track) {
    if (!track || track.id !== engine.currentId) {
      renderList();
      return;
    }
    if (track.status === "analyzing") {
      $("app").setAttribute("data-state", pageState(track));
      renderHeader(track);
      renderList();
      renderCards(track);
      renderScore(track);
      return;
    }
    renderAll();
  });

  engine.on("transport", renderTransport);
  engine.on("drag", function (over) { $("dropzone").hidden = !over; });
  engine.on("error", function (message) { showToast(message); });
  engine.on("visibility", function (shown) {
    loop.windowShown = shown !== false;
    visibilityChanged();
  });

  // ----- user input

  function wire() {
    $("analyzeBtn").addEventListener("click", pressAnalyze);
    $("pickerBtn").addEventListener("click", function () {
      if (engine.tracks.length === 0) engine.openDialog();
      else openMenu("list");
    });
    $("prevBtn").addEventListener("click", function () { selectNeighbour(-1); });
    $("nextBtn").addEventListener("click", function () { selectNeighbour(1); });
    $("listAdd").addEventListener("click", function () { closeMenus(); engine.openDialog(); });
    $("listAddFolder").addEventListener("click", function () { closeMenus(); engine.openFolderDialog(); });
    $("albumBtn").addEventListener("click", function () { closeMenus(); showAlbum(true); });
    $("albumClose").addEventListener("click", function () { showAlbum(false); });
    $("albumSave").addEventListener("click", function () { saveReport("album"); });
    $("menuSave").addEventListener("click", function () { closeMenus(); saveReport("track"); });
    $("albumView").addEventListener("click", function (event) {
      var target = event.target;
      if (target && target.id === "albumAll") {
        album.excluded.clear();
        renderAlbum();
        refreshAlbum();
      }
    });
    $("albumRows").addEventListener("change", function (event) {
      var id = event.target && event.target.getAttribute("data-album-pick");
      if (id) toggleAlbumTrack(id, event.target.checked);
    });
    $("trackRows").addEventListener("click", function (event) {
      var remove = event.target.closest("[data-remove]");
      if (remove) {
        event.stopPropagation();
        engine.remove(remove.getAttribute("data-remove"));
        return;
      }
      var row = event.target.closest(".list-row");
      if (row) {
        engine.select(row.getAttribute("data-id"));
        closeMenus();
      }
    });

    $("settingsBtn").addEventListener("click", function () { openMenu("settings"); });
    $("targets").addEventListener("click", function (event) {
      var button = event.target.closest("[data-target]");
      if (button) setTarget(button.getAttribute("data-target"));
    });

    $("moreBtn").addEventListener("click", function () { openMenu("file"); });
    $("menuReveal").textContent = REVEAL_LABEL;
    $("menuAnalyze").addEventListener("click", function () { closeMenus(); analyzeAgain(); });
    $("menuOpen").addEventListener("click", function () { closeMenus(); engine.openDialog(); });
    $("menuOpenFolder").addEventListener("click", function () { closeMenus(); engine.openFolderDialog(); });
    $("menuReveal").addEventListener("click", function () {
      closeMenus();
      if (engine.currentId) engine.reveal(engine.currentId);
    });
    $("menuRemove").addEventListener("click", function () {
      closeMenus();
      if (engine.currentId) engine.remove(engine.currentId);
    });

    $("orb").addEventListener("click", function () { if (!engine.current) engine.openDialog(); });

    $("playBtn").addEventListener("click", togglePlay);
    Array.prototype.forEach.call(doc.querySelectorAll(".mode"), function (button) {
      button.addEventListener("click", function () { setMode(button.getAttribute("data-mode"), true); });
    });
    $("abBtn").addEventListener("click", function () {
      setMode(state.mode === "checked" ? "original" : "checked", true);
    });
    $("volume").addEventListener("input", function (event) {
      var value = Number(event.target.value);
      engine.setVolume(value / 100);
      writeSetting("volume", value);
    });

    var waveform = $("waveform");
    waveform.addEventListener("pointerdown", function (event) {
      if (!(engine.duration > 0)) return;
      anim.seeking = true;
      waveform.setPointerCapture(event.pointerId);
      seekToPointer(event);
    });
    waveform.addEventListener("pointermove", function (event) {
      anim.hoverX = event.clientX - waveform.getBoundingClientRect().left;
      anim.hoverX /= state.scale; // the canvas draws in unscaled page pixels
      if (anim.seeking) seekToPointer(event);
      else renderWaveform();
    });
    waveform.addEventListener("pointerup", function () { anim.seeking = false; });
    waveform.addEventListener("pointercancel", function () { anim.seeking = false; });
    waveform.addEventListener("pointerleave", function () {
      anim.hoverX = null;
      renderWaveform();
    });

    doc.addEventListener("pointerdown", function (event) {
      if (state.openMenu === null) return;
      var inside = event.target.closest(".menu, #pickerBtn, #settingsBtn, #moreBtn");
      if (!inside) closeMenus();
    });

    // The page never navigates away: links to the web go out through the engine.
    doc.addEventListener("click", function (event) {
      var link = event.target.closest("a[href]");
      if (!link) return;
      event.preventDefault();
      var href = link.href;
      if (/^https:/i.test(href)) engine.openUrl(href);
    });

    // Files dropped on the window arrive natively; the page itself must not open them.
    ["dragover", "drop"].forEach(function (name) {
      doc.addEventListener(name, function (event) { event.preventDefault(); });
    });

    doc.addEventListener("keydown", onKeyDown);
    global.addEventListener("resize", applyScale);
  }

  function selectNeighbour(step) {
    var tracks = engine.tracks;
    var index = tracks.indexOf(engine.current);
    var next = tracks[index + step];
    if (index >= 0 && next) engine.select(next.id);
  }

  function isTextField(node) {
    if (!node || !node.tagName) return false;
    if (node.isContentEditable) return true;
    if (node.tagName === "TEXTAREA" || node.tagName === "SELECT") return true;
    return node.tagName === "INPUT" && node.type !== "range";
  }

  function onKeyDown(event) {
    if (isTextField(event.target)) return;

    var key = event.key;
    var command = event.metaKey || event.ctrlKey;
    if (command && !event.altKey && !event.shiftKey && (key === "o" || key === "O")) {
      event.preventDefault();
      closeMenus();
      engine.openDialog();
      return;
    }
    if (key === "Escape") {
      if (state.openMenu === null && album.open) showAlbum(false);
      closeMenus();
      return;
    }
    // Only unmodified keys act: Shift+B is not B.
    if (command || event.altKey || event.shiftKey || state.openMenu !== null) return;

    var focus = doc.activeElement;
    var onBody = !focus || focus === doc.body || focus === doc.documentElement;

    if (key === " " || key === "Spacebar") {
      if (focus && focus.tagName === "BUTTON") return;
      event.preventDefault();
      togglePlay();
    } else if (key === "a" || key === "A") {
      setMode("original", true);
    } else if (key === "b" || key === "B") {
      setMode("checked", true);
    } else if (key === "r" || key === "R") {
      if (!$("analyzeBtn").disabled && engine.current) pressAnalyze();
    } else if ((key === "ArrowLeft" || key === "ArrowRight") && (onBody || focus === $("waveform"))) {
      event.preventDefault();
      seekBy(key === "ArrowLeft" ? -SEEK_STEP_SECONDS : SEEK_STEP_SECONDS);
    }
  }

  // ----- start

  function start() {
    var bg = new URLSearchParams(global.location.search).get("bg");
    if (bg === "dark" || bg === "light") doc.body.classList.add("bg-" + bg);

    buildCards();
    buildKeys();
    renderSettings();
    renderModes();
    wire();

    var volume = Number(readSetting("volume", 80));
    volume = isFinite(volume) ? Math.min(100, Math.max(0, volume)) : 80;
    $("volume").value = String(volume);
    engine.setVolume(volume / 100);

    applyScale();
    globe = Drawings.createGlobe($("globe"));
    globe.redraw(Drawings.globeRatio(global.devicePixelRatio || 1, state.scale));
    renderAll();

    if (doc.fonts && doc.fonts.ready)
      doc.fonts.ready.then(redrawCanvases);
    doc.addEventListener("visibilitychange", visibilityChanged);
    wake();
  }

  start();
})(window);
