// The judge's figures in one place: the judge is built with them, and the web page's build
// copies them into the page's player (judge_figures.js), so that both judge alike.
#pragma once

constexpr int RENDER_RATE = 8000;        // Hz; the envelope needs no more
constexpr int WINDOW_SAMPLES = 400;      // 50 ms
constexpr double MIN_CORRELATION = 0.9;  // of the two envelopes of one stretch
constexpr double MAX_LEVEL_DB = 1.5;     // the S3M's level against the MTM's, either way
// Below this, relative to the loudest stretch of the MTM, a stretch counts as silence and its
// level is not compared: a note's tail that crosses into the next order is one window there,
// which two renderings place a little apart (1.3 dB in a stretch at -44 dB, houzparti_i).
constexpr double SILENCE_DB = -40;
// An envelope whose standard deviation stays under this share of the loudest stretch's level
// is flat: its correlation says nothing.
constexpr double FLAT_SHARE = 0.02;
constexpr double LEVEL_LIMIT_DB = 60;
constexpr double LONGEST_SONG = 1200;  // seconds; a player that never ends is stopped there
