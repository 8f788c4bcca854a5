// Listening: a converted song played as its MTM and as its S3M by libopenmpt compiled to
// WebAssembly (libopenmpt.js), the one heard switched for the other at the same moment, and
// the two songs' loudness drawn over time, order by order, with the stretches that sound
// different shaded. Used by list.js, which gives each converted row a player.
const RetrakPlay = (function () {
    "use strict";

    // The curves are made as the project's sound judge makes them: 8000 Hz mono with nearest-
    // neighbour resampling, the RMS of each 50 ms window, a new stretch at each change of
    // order, read 40 samples at a time so that each lands in the order it was played in; and
    // judged by its bounds, with its silence and flatness. The figures are the judge's own
    // (judge/figures.h), which the page's build writes into judge_figures.js.
    const CURVE_RATE = RETRAK_JUDGE_FIGURES.RENDER_RATE;
    const WINDOW_SAMPLES = RETRAK_JUDGE_FIGURES.WINDOW_SAMPLES;
    const READ_SAMPLES = WINDOW_SAMPLES / 10;
    const LONGEST_SECONDS = RETRAK_JUDGE_FIGURES.LONGEST_SONG;
    const MIN_CORRELATION = RETRAK_JUDGE_FIGURES.MIN_CORRELATION;
    const MAX_LEVEL_DB = RETRAK_JUDGE_FIGURES.MAX_LEVEL_DB;
    const SILENCE_DB = RETRAK_JUDGE_FIGURES.SILENCE_DB;
    const FLAT_SHARE = RETRAK_JUDGE_FIGURES.FLAT_SHARE;
    const LEVEL_LIMIT_DB = RETRAK_JUDGE_FIGURES.LEVEL_LIMIT_DB;
    // libopenmpt's render parameter: the interpolation filter's length.
    const INTERPOLATION_FILTER_LENGTH = 3;
    // Rendering yields to the page this often, so that it never holds the thread for long.
    const SLICE_MS = 12;

    // Playing: both songs are rendered side by side in chunks, each scheduled a second ahead
    // on the same clock, and only the gain of the one heard is up. A switch moves the gains
    // over a few milliseconds (no click), so nothing stops and the position is the same.
    const CHUNK_FRAMES = 4096;
    const AHEAD_SECONDS = 1;
    const FILL_MS = 100;
    const START_DELAY = 0.05;
    const SWITCH_SECONDS = 0.005;
    const VERSIONS = ["mtm", "s3m"];

    let libraryLoad = null;
    // Its script (1.8 MB) is loaded at the first player opened, not with the page; its
    // messages are libopenmpt's own, not the page's.
    function library() {
        if (libraryLoad === null) {
            libraryLoad = new Promise((resolve, reject) => {
                const script = document.createElement("script");
                script.src = "libopenmpt.js";
                script.onload = resolve;
                script.onerror = () => reject(new Error("libopenmpt.js is missing beside the page"));
                document.head.append(script);
            }).then(() => createLibopenmpt({ print: () => {}, printErr: () => {} }));
            libraryLoad.catch(() => {
                libraryLoad = null;
            });
        }
        return libraryLoad;
    }

    let audio = null;
    // One audio context for the page, made at the first play: browsers start one only at a
    // click.
    function audioContext() {
        if (audio === null) {
            audio = new AudioContext();
        }
        return audio;
    }

    function openSong(lib, bytes) {
        const pointer = lib._malloc(bytes.length);
        if (pointer === 0) {
            throw new Error("not enough memory to play it");
        }
        lib.HEAPU8.set(bytes, pointer);
        // libopenmpt keeps a copy of its own.
        const handle = lib._openmpt_module_create_from_memory2(pointer, bytes.length, 0, 0, 0, 0, 0, 0, 0);
        lib._free(pointer);
        if (handle === 0) {
            throw new Error("libopenmpt does not play it");
        }
        return handle;
    }

    const pause = () => new Promise((resolve) => setTimeout(resolve, 0));

    // The song's loudness: { seconds, stretches: [{ order, start (seconds), rms: [...] }] }.
    async function renderCurves(lib, bytes, stopped) {
        const handle = openSong(lib, bytes);
        const buffer = lib._malloc(2 * READ_SAMPLES);
        lib._openmpt_module_set_render_param(handle, INTERPOLATION_FILTER_LENGTH, 1);
        const stretches = [];
        let sum = 0;
        let inWindow = 0;
        let total = 0;
        // A last window shorter than half a window is dropped.
        const closeWindow = () => {
            if (inWindow * 2 >= WINDOW_SAMPLES && stretches.length > 0) {
                stretches[stretches.length - 1].rms.push(Math.sqrt(sum / inWindow));
            }
            sum = 0;
            inWindow = 0;
        };
        try {
            let sliceStart = performance.now();
            while (total < LONGEST_SECONDS * CURVE_RATE) {
                const count = lib._openmpt_module_read_mono(handle, CURVE_RATE, READ_SAMPLES, buffer);
                if (count === 0) {
                    break;
                }
                const order = lib._openmpt_module_get_current_order(handle);
                if (stretches.length === 0 || stretches[stretches.length - 1].order !== order) {
                    closeWindow();
                    stretches.push({ order, start: total / CURVE_RATE, rms: [] });
                }
                // The memory may have grown since: the view is taken afresh.
                const samples = lib.HEAP16.subarray(buffer >> 1, (buffer >> 1) + count);
                for (const sample of samples) {
                    const value = sample / 32768;
                    sum += value * value;
                    if (++inWindow === WINDOW_SAMPLES) {
                        closeWindow();
                    }
                }
                total += count;
                if (performance.now() - sliceStart > SLICE_MS) {
                    await pause();
                    if (stopped()) {
                        return null;
                    }
                    sliceStart = performance.now();
                }
            }
            closeWindow();
        } finally {
            lib._free(buffer);
            lib._openmpt_module_destroy(handle);
        }
        return { seconds: total / CURVE_RATE, stretches };
    }

    const meanSquare = (values, n) => {
        let sum = 0;
        for (let i = 0; i < n; i++) {
            sum += values[i] * values[i];
        }
        return n === 0 ? 0 : sum / n;
    };
    const loudestStretch = (rendering) =>
        Math.max(0, ...rendering.stretches.map((s) => Math.sqrt(meanSquare(s.rms, s.rms.length))));

    // Each stretch of the S3M against the same stretch of the MTM, as the judge compares them:
    // { structure } when they play different orders, else { stretches: [{ order, index,
    // correlation, levelDb, differs }] }.
    function compare(mtm, s3m) {
        const orders = (rendering) => rendering.stretches.map((s) => s.order).join(" ");
        if (orders(mtm) !== orders(s3m)) {
            return { structure: `the MTM plays orders ${orders(mtm)}; the S3M ${orders(s3m)}` };
        }
        const loudest = loudestStretch(mtm);
        const silence = loudest * Math.pow(10, SILENCE_DB / 20);
        const flat = loudest * FLAT_SHARE;
        const stretches = mtm.stretches.map((stretch, index) => {
            const a = stretch.rms;
            const b = s3m.stretches[index].rms;
            const n = Math.min(a.length, b.length);
            const powerA = meanSquare(a, n);
            const powerB = meanSquare(b, n);
            let levelDb = 0;
            if (Math.sqrt(powerA) >= silence || Math.sqrt(powerB) >= silence) {
                const db = 10 * Math.log10(Math.max(powerB, 1e-20) / Math.max(powerA, 1e-20));
                levelDb = Math.min(LEVEL_LIMIT_DB, Math.max(-LEVEL_LIMIT_DB, db));
            }
            let meanA = 0;
            let meanB = 0;
            for (let i = 0; i < n; i++) {
                meanA += a[i] / n;
                meanB += b[i] / n;
            }
            let covariance = 0;
            let varianceA = 0;
            let varianceB = 0;
            for (let i = 0; i < n; i++) {
                covariance += (a[i] - meanA) * (b[i] - meanB);
                varianceA += (a[i] - meanA) ** 2;
                varianceB += (b[i] - meanB) ** 2;
            }
            const deviationA = n === 0 ? 0 : Math.sqrt(varianceA / n);
            const deviationB = n === 0 ? 0 : Math.sqrt(varianceB / n);
            let correlation;
            if (deviationA <= flat && deviationB <= flat) {
                correlation = 1;
            } else if (varianceA === 0 || varianceB === 0) {
                correlation = 0;
            } else {
                correlation = covariance / Math.sqrt(varianceA * varianceB);
            }
            const differs = correlation < MIN_CORRELATION || Math.abs(levelDb) > MAX_LEVEL_DB;
            return { order: stretch.order, index, correlation, levelDb, differs };
        });
        return { stretches };
    }

    function likenessText(verdict) {
        if (verdict.structure) {
            return `They play differently: ${verdict.structure}.`;
        }
        const all = verdict.stretches;
        if (all.length === 0) {
            return "Neither makes a sound to compare.";
        }
        const lowest = Math.min(...all.map((s) => s.correlation));
        const widest = Math.max(...all.map((s) => Math.abs(s.levelDb)));
        const differing = all.filter((s) => s.differs);
        const stretches = `${all.length} ${all.length === 1 ? "stretch" : "stretches"}`;
        if (differing.length === 0) {
            return (
                `They sound alike: in all ${stretches} of play the S3M's loudness follows the MTM's ` +
                `(correlation ${lowest.toFixed(2)} at the lowest, levels within ${widest.toFixed(1)} dB).`
            );
        }
        const worst = differing.reduce((a, b) =>
            b.correlation - Math.abs(b.levelDb) / 10 < a.correlation - Math.abs(a.levelDb) / 10 ? b : a,
        );
        const sign = worst.levelDb > 0 ? "+" : "";
        return (
            `${differing.length} of ${stretches} sound different (shaded); the most, at order ` +
            `${worst.order}, correlates ${worst.correlation.toFixed(2)} at ` +
            `${sign}${worst.levelDb.toFixed(1)} dB. Elsewhere they sound alike.`
        );
    }

    function formatTime(seconds) {
        const whole = Math.max(0, Math.floor(seconds));
        return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
    }

    // The two songs played side by side; index 0 is the MTM, 1 the S3M.
    class PairPlayer {
        constructor(lib, songs) {
            this.lib = lib;
            this.handles = [];
            this.heard = 0;
            this.position = 0;
            this.playing = false;
            this.ended = false;
            this.chunks = [];
            this.graph = null;
            this.timer = 0;
            this.left = 0;
            this.right = 0;
            try {
                songs.forEach((bytes, index) => {
                    try {
                        this.handles.push(openSong(lib, bytes));
                    } catch (error) {
                        throw new Error(`${error.message} (the ${VERSIONS[index].toUpperCase()})`);
                    }
                });
                this.left = lib._malloc(4 * CHUNK_FRAMES);
                this.right = lib._malloc(4 * CHUNK_FRAMES);
                if (this.left === 0 || this.right === 0) {
                    throw new Error("not enough memory to play it");
                }
            } catch (error) {
                this.destroy();
                throw error;
            }
            this.duration = Math.max(
                ...this.handles.map((handle) => lib._openmpt_module_get_duration_seconds(handle)),
            );
        }

        // The gains and the meter of what is heard, made with the audio context.
        connect() {
            if (this.graph !== null) {
                return this.graph;
            }
            const context = audioContext();
            const meter = context.createAnalyser();
            meter.fftSize = 2048;
            meter.connect(context.destination);
            const gains = VERSIONS.map((version, index) => {
                const gain = context.createGain();
                gain.gain.value = index === this.heard ? 1 : 0;
                gain.connect(meter);
                return gain;
            });
            this.graph = { context, gains, meter, samples: new Float32Array(meter.fftSize) };
            return this.graph;
        }

        play() {
            if (this.playing) {
                return;
            }
            const { context } = this.connect();
            context.resume();
            if (this.position >= this.duration) {
                this.setPosition(0);
            }
            this.playing = true;
            this.clock = context.currentTime + START_DELAY;
            this.songTime = this.position;
            this.finished = false;
            this.fill();
            this.timer = setInterval(() => this.fill(), FILL_MS);
        }

        // Renders both songs a chunk at a time until a second is scheduled, each chunk of the
        // two at the same moment of the clock.
        fill() {
            const { context, gains } = this.graph;
            const lib = this.lib;
            const rate = context.sampleRate;
            this.chunks = this.chunks.filter((chunk) => chunk.clockEnd > context.currentTime);
            while (!this.finished && this.clock < context.currentTime + AHEAD_SECONDS) {
                const rendered = this.handles.map((handle) => {
                    const count = lib._openmpt_module_read_float_stereo(
                        handle,
                        rate,
                        CHUNK_FRAMES,
                        this.left,
                        this.right,
                    );
                    const heap = lib.HEAPF32;
                    return {
                        count,
                        left: heap.slice(this.left >> 2, (this.left >> 2) + count),
                        right: heap.slice(this.right >> 2, (this.right >> 2) + count),
                    };
                });
                const frames = Math.max(...rendered.map((r) => r.count));
                if (frames === 0) {
                    this.finished = true;
                    break;
                }
                const sources = rendered.map((r, index) => {
                    const buffer = context.createBuffer(2, frames, rate);
                    buffer.copyToChannel(r.left, 0);
                    buffer.copyToChannel(r.right, 1);
                    const source = context.createBufferSource();
                    source.buffer = buffer;
                    source.connect(gains[index]);
                    source.start(this.clock);
                    return source;
                });
                const seconds = frames / rate;
                this.chunks.push({
                    sources,
                    clockStart: this.clock,
                    clockEnd: this.clock + seconds,
                    songStart: this.songTime,
                });
                this.clock += seconds;
                this.songTime += seconds;
            }
            if (this.finished && context.currentTime >= this.clock) {
                this.stop();
                this.position = this.duration;
                this.ended = true;
            }
        }

        // Where the song is as heard now, in seconds.
        now() {
            if (!this.playing) {
                return this.position;
            }
            const clock = this.graph.context.currentTime;
            let at = this.position;
            for (const chunk of this.chunks) {
                if (chunk.clockStart <= clock) {
                    at = chunk.songStart + Math.min(clock, chunk.clockEnd) - chunk.clockStart;
                }
            }
            return at;
        }

        // Stops what is scheduled; what was rendered ahead is rendered again from the position.
        stop() {
            clearInterval(this.timer);
            this.timer = 0;
            for (const chunk of this.chunks) {
                for (const source of chunk.sources) {
                    source.stop();
                    source.disconnect();
                }
            }
            this.chunks = [];
            this.playing = false;
        }

        setPosition(seconds) {
            const at = Math.min(this.duration, Math.max(0, seconds));
            for (const handle of this.handles) {
                this.lib._openmpt_module_set_position_seconds(handle, at);
            }
            this.position = at;
            this.ended = false;
        }

        pause() {
            if (!this.playing) {
                return;
            }
            const at = this.now();
            this.stop();
            this.setPosition(at);
        }

        seek(seconds) {
            const wasPlaying = this.playing;
            this.stop();
            this.setPosition(seconds);
            if (wasPlaying) {
                this.play();
            }
        }

        hear(index) {
            this.heard = index;
            if (this.graph === null) {
                return;
            }
            const at = this.graph.context.currentTime;
            this.graph.gains.forEach((gain, i) => {
                gain.gain.cancelScheduledValues(at);
                gain.gain.setValueAtTime(gain.gain.value, at);
                gain.gain.linearRampToValueAtTime(i === index ? 1 : 0, at + SWITCH_SECONDS);
            });
        }

        // The RMS of the last few thousand samples heard.
        level() {
            if (this.graph === null) {
                return 0;
            }
            const { meter, samples } = this.graph;
            meter.getFloatTimeDomainData(samples);
            return Math.sqrt(samples.reduce((sum, value) => sum + value * value, 0) / samples.length);
        }

        destroy() {
            this.stop();
            if (this.graph !== null) {
                this.graph.gains.forEach((gain) => gain.disconnect());
                this.graph.meter.disconnect();
            }
            this.handles.forEach((handle) => this.lib._openmpt_module_destroy(handle));
            this.handles = [];
            this.lib._free(this.left);
            this.lib._free(this.right);
            this.left = 0;
            this.right = 0;
        }
    }

    // Only one row plays at a time.
    let playingNow = null;

    function element(tag, className, text) {
        const node = document.createElement(tag);
        if (className) {
            node.className = className;
        }
        if (text !== undefined) {
            node.textContent = text;
        }
        return node;
    }

    const CURVE_LANE = 44;
    const AXIS = 16;
    const CURVE_HEIGHT = 2 * CURVE_LANE + AXIS;

    function styleColour(name) {
        return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
    }

    // Everything but the position, into paint (its transform set): the same from tick to tick
    // while a song plays, so drawCurves keeps it painted apart.
    function paintBackdrop(paint, width, curves, verdict, duration, colours) {
        const x = (seconds) => (duration > 0 ? (seconds / duration) * width : 0);
        if (curves) {
            const [mtm] = curves;
            if (verdict.stretches) {
                verdict.stretches.forEach((stretch) => {
                    if (!stretch.differs) {
                        return;
                    }
                    const start = mtm.stretches[stretch.index].start;
                    const next = mtm.stretches[stretch.index + 1];
                    const end = next ? next.start : mtm.seconds;
                    paint.fillStyle = colours.shade;
                    paint.fillRect(x(start), 0, Math.max(1, x(end) - x(start)), 2 * CURVE_LANE);
                });
            }
            const loudest = Math.max(
                1e-9,
                ...curves.flatMap((rendering) => rendering.stretches.map((s) => Math.max(0, ...s.rms))),
            );
            curves.forEach((rendering, lane) => {
                const bottom = (lane + 1) * CURVE_LANE - 2;
                paint.fillStyle = lane === 0 ? colours.accent : colours.good;
                for (const stretch of rendering.stretches) {
                    stretch.rms.forEach((rms, i) => {
                        const from = x(stretch.start + (i * WINDOW_SAMPLES) / CURVE_RATE);
                        const to = x(stretch.start + ((i + 1) * WINDOW_SAMPLES) / CURVE_RATE);
                        const height = (rms / loudest) * (CURVE_LANE - 14);
                        paint.fillRect(from, bottom - height, Math.max(0.5, to - from), height);
                    });
                }
            });
            // Order marks, numbered where there is room.
            paint.font = "10px system-ui, sans-serif";
            paint.textBaseline = "top";
            let lastLabel = -Infinity;
            for (const stretch of mtm.stretches) {
                const at = Math.round(x(stretch.start)) + 0.5;
                paint.fillStyle = colours.line;
                paint.fillRect(at, 0, 1, 2 * CURVE_LANE + 3);
                if (at - lastLabel >= 18) {
                    paint.fillStyle = colours.muted;
                    paint.fillText(String(stretch.order), at + 2, 2 * CURVE_LANE + 3);
                    lastLabel = at;
                }
            }
        }
        paint.fillStyle = colours.text;
        paint.font = "600 11px system-ui, sans-serif";
        paint.textBaseline = "top";
        paint.fillText("MTM", 4, 2);
        paint.fillText("S3M", 4, CURVE_LANE + 2);
        paint.fillStyle = colours.line;
        paint.fillRect(0, CURVE_LANE, width, 1);
    }

    // The curves over the song: the MTM's above, the S3M's below, a mark at each order, the
    // stretches that sound different shaded; the position is drawn over them.
    function drawCurves(canvas, curves, verdict, duration, position) {
        const ratio = window.devicePixelRatio || 1;
        const width = canvas.clientWidth;
        if (width === 0) {
            return;
        }
        if (canvas.width !== Math.round(width * ratio)) {
            canvas.width = Math.round(width * ratio);
            canvas.height = Math.round(CURVE_HEIGHT * ratio);
        }
        const colours = {
            line: styleColour("--line"),
            muted: styleColour("--muted"),
            accent: styleColour("--accent"),
            good: styleColour("--good"),
            bad: styleColour("--bad"),
            shade: styleColour("--bad-back"),
            text: styleColour("--text"),
        };
        // A song's curves are thousands of bars: painted again only when they, the verdict, the
        // size or the colours (a change of theme) change, not at each move of the position.
        const key = [canvas.width, ratio, duration, ...Object.values(colours)].join("|");
        let backdrop = canvas.retrakBackdrop;
        if (!backdrop || backdrop.key !== key || backdrop.curves !== curves || backdrop.verdict !== verdict) {
            const image = document.createElement("canvas");
            image.width = canvas.width;
            image.height = canvas.height;
            const imagePaint = image.getContext("2d");
            imagePaint.setTransform(ratio, 0, 0, ratio, 0, 0);
            paintBackdrop(imagePaint, width, curves, verdict, duration, colours);
            backdrop = { key, curves, verdict, image };
            canvas.retrakBackdrop = backdrop;
        }
        const paint = canvas.getContext("2d");
        paint.setTransform(1, 0, 0, 1, 0, 0);
        paint.clearRect(0, 0, canvas.width, canvas.height);
        paint.drawImage(backdrop.image, 0, 0);
        paint.setTransform(ratio, 0, 0, ratio, 0, 0);
        const x = duration > 0 ? (position / duration) * width : 0;
        paint.fillStyle = colours.bad;
        paint.fillRect(Math.round(x), 0, 2, 2 * CURVE_LANE);
    }

    // Gives the row a folded player of the song's MTM (file) and its S3M (output, a Blob),
    // made when first unfolded. Returns { destroy }, for when the row is made again.
    function attach(row, file, output) {
        const details = element("details", "listen");
        details.append(element("summary", "", "Listen: the MTM and the S3M, side by side"));
        const box = element("div", "player");
        box.dataset.state = "closed";
        details.append(box);
        row.append(details);
        let player = null;
        let gone = false;
        let curves = null;
        let verdict = null;
        let canvas = null;
        let update = () => {};
        let ticker = 0;
        const redraw = () => update();

        async function build() {
            box.dataset.state = "loading";
            box.replaceChildren(element("p", "likeness", "Starting the player…"));
            let songs;
            try {
                const lib = await library();
                songs = [
                    new Uint8Array(await file.arrayBuffer()),
                    new Uint8Array(await output.arrayBuffer()),
                ];
                if (gone) {
                    return;
                }
                player = new PairPlayer(lib, songs);
                if (gone) {
                    player.destroy();
                    return;
                }
                show(lib, songs);
            } catch (error) {
                box.dataset.state = "failed";
                box.replaceChildren(element("p", "error", `The player cannot play this song: ${error.message}`));
            }
        }

        function show(lib, songs) {
            const playButton = element("button", "play", "Play");
            playButton.type = "button";
            const versions = element("div", "versions");
            versions.setAttribute("role", "group");
            versions.setAttribute("aria-label", "Which one you hear");
            const versionButtons = VERSIONS.map((version, index) => {
                const button = element("button", "secondary", version.toUpperCase());
                button.type = "button";
                button.dataset.version = version;
                button.setAttribute("aria-pressed", String(index === player.heard));
                button.addEventListener("click", () => {
                    player.hear(index);
                    versionButtons.forEach((other, i) => other.setAttribute("aria-pressed", String(i === index)));
                    update();
                });
                versions.append(button);
                return button;
            });
            const seek = element("input", "seek");
            seek.type = "range";
            seek.min = "0";
            seek.max = String(player.duration);
            seek.step = "0.01";
            seek.value = "0";
            seek.setAttribute("aria-label", "Position in the song");
            const time = element("span", "time");
            const transport = element("div", "transport");
            transport.append(playButton, versions, seek, time);
            canvas = element("canvas", "curves");
            canvas.setAttribute("role", "img");
            canvas.setAttribute("aria-label", "The loudness of the MTM (above) and of the S3M (below) over the song");
            const likeness = element("p", "likeness", "Measuring how alike they sound…");
            likeness.setAttribute("role", "status");
            box.replaceChildren(transport, canvas, likeness);

            let seeking = false;
            update = () => {
                if (player === null) {
                    return;
                }
                const at = player.now();
                box.dataset.state = player.playing ? "playing" : player.ended ? "ended" : "paused";
                box.dataset.position = at.toFixed(3);
                box.dataset.heard = VERSIONS[player.heard];
                box.dataset.level = player.level().toFixed(5);
                playButton.textContent = player.playing ? "Pause" : "Play";
                if (!seeking) {
                    seek.value = String(at);
                }
                time.textContent = `${formatTime(at)} / ${formatTime(player.duration)}`;
                drawCurves(canvas, curves, verdict, player.duration, at);
            };
            const tick = () => {
                update();
                if (!player.playing) {
                    clearInterval(ticker);
                    ticker = 0;
                }
            };
            playButton.addEventListener("click", () => {
                if (player.playing) {
                    player.pause();
                } else {
                    if (playingNow && playingNow !== player) {
                        playingNow.pause();
                    }
                    playingNow = player;
                    player.play();
                    if (ticker === 0) {
                        ticker = setInterval(tick, FILL_MS);
                    }
                }
                update();
            });
            seek.addEventListener("input", () => {
                seeking = true;
                time.textContent = `${formatTime(Number(seek.value))} / ${formatTime(player.duration)}`;
            });
            seek.addEventListener("change", () => {
                seeking = false;
                player.seek(Number(seek.value));
                update();
            });
            canvas.addEventListener("click", (event) => {
                const bounds = canvas.getBoundingClientRect();
                player.seek(((event.clientX - bounds.left) / bounds.width) * player.duration);
                update();
            });
            window.addEventListener("resize", redraw);
            update();

            // The curves, the MTM's first, while the player can already be used.
            const stopped = () => gone;
            (async () => {
                const rendered = [];
                for (const bytes of songs) {
                    const rendering = await renderCurves(lib, bytes, stopped);
                    if (rendering === null) {
                        return;
                    }
                    rendered.push(rendering);
                }
                curves = rendered;
                verdict = compare(rendered[0], rendered[1]);
                box.retrakCurves = { mtm: rendered[0], s3m: rendered[1], verdict };
                box.dataset.curves = "ready";
                box.dataset.differing = String(
                    verdict.structure ? -1 : verdict.stretches.filter((s) => s.differs).length,
                );
                likeness.textContent = likenessText(verdict);
                update();
            })().catch((error) => {
                likeness.textContent = `The loudness could not be measured: ${error.message}`;
            });
        }

        details.addEventListener("toggle", () => {
            if (details.open && box.dataset.state === "closed") {
                build();
            } else if (!details.open && player) {
                player.pause();
                update();
            }
        });

        return {
            destroy() {
                gone = true;
                clearInterval(ticker);
                window.removeEventListener("resize", redraw);
                if (player) {
                    if (playingNow === player) {
                        playingNow = null;
                    }
                    player.destroy();
                    player = null;
                }
            },
        };
    }

    // The list's rows are built with the same helper.
    return { attach, element };
})();
