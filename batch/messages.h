// The lines retrak-batch prints: per song, the progress display and the summary.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "song.h"

// 999 bytes, 12.5 KB, 210 MB, 1.5 GB: powers of 1000, one decimal below 10.
std::string human_bytes(uint64_t bytes);

// A song converted (or, in a dry run, to convert) although its file is cut short.
bool is_cut_short(const Song& song);

// The songs whose lines go to standard error, once, at the end: failures, conflicts and songs
// cut short.
bool needs_telling(const Song& song);

// One song's line: "converted IN -> OUT (N bytes)" (with " | " and each change in words after
// it), "skipped IN: REASON", "failed IN: REASON",
// "conflict IN: REASON", "not started IN: ...", "warning IN: cut short, ..."; in a dry run
// "would convert IN -> OUT" and "would fail IN: REASON".
std::string song_line(const Song& song, bool dry_run);

struct Tally {
    uint64_t converted = 0;
    uint64_t converted_bytes = 0;  // of their inputs
    uint64_t to_convert = 0;       // in a dry run: what would be converted
    uint64_t to_convert_bytes = 0;
    uint64_t skipped = 0;
    uint64_t failed = 0;
    uint64_t conflicts = 0;
    uint64_t not_started = 0;
    uint64_t cut_short = 0;  // among the converted (in a dry run: those to convert)
    // Converted songs that players play otherwise than their MTM for something the conversion
    // changed, and those whose changes all play the same (cells MultiTracker plays none of);
    // a song's being cut short is counted in cut_short alone.
    uint64_t play_differently = 0;
    uint64_t only_unplayed_cells = 0;
    std::map<uint32_t, uint64_t> differing_by_kind;  // songs, by the kind that plays differently
    // --verify: the songs judged to sound as their MTM, those that differ, those not judged.
    uint64_t sound_same = 0;
    uint64_t sound_differs = 0;
    uint64_t sound_not_judged = 0;
};

Tally tally_songs(const std::vector<Song>& songs);

// "Converted 1523 songs (210 MB) in 2.1 s; 1 cut short, 12 skipped, 3 failed, 2 conflicts,
// 5 not started", the counts that are zero left out; in a dry run "Would convert 1523 songs
// (210 MB); ... 3 would fail ...".
std::string summary_line(const Tally& tally, double seconds, bool dry_run);

// "12 songs play differently: 9 with slides on shrunk samples, 4 with shrunk samples; 40 songs
// only lost cells nothing plays"; "" when every song converted as its MTM says.
std::string changes_line(const Tally& tally);

// "Verified by ear: 14 songs sound as their MTM, 1 differs, 2 not judged"; "" without --verify.
std::string verify_line(const Tally& tally);

// How the judge found the song, in words: "sounds as its MTM", "sounds different: order 3,
// correlation 0.81, +2.10 dB", "not judged: ..."; "" for a song not judged by ear.
std::string sound_text(const SoundCheck& sound);

struct Progress {
    uint64_t songs_done = 0;
    uint64_t songs_total = 0;
    uint64_t bytes_done = 0;  // of the inputs
    uint64_t bytes_total = 0;
    uint64_t failed = 0;
};

// "412/1523 songs, 58 MB/210 MB, 27 MB/s, 0:05 left, 2 failed", cut to width - 1 characters
// so that the terminal never wraps it.
std::string progress_line(const Progress& progress, double seconds, size_t width);

// What puts line where previous_length characters were shown, on the same terminal line:
// a carriage return, the line, and blanks over the rest of the old one.
std::string redraw_text(const std::string& line, size_t previous_length);
