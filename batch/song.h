// One input of a batch, from the moment the walk finds it to its line in the report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "retrak.hpp"

// How a converted song sounds against its MTM, by the judge (--verify).
struct SoundCheck {
    enum Verdict { not_checked, same, differs, not_judged };
    Verdict verdict = not_checked;
    std::string reason;  // for not_judged, or a structure that differs: why
    // The worst stretch of the mix no explained difference covers: its order and figures.
    int order = -1;
    double correlation = 1;
    double level_db = 0;
    // The channel whose left/right balance moved most, and by how much (dB).
    int balance_channel = -1;
    double balance_shift_db = 0;
    bool balance_differs = false;  // past what the judge allows
    std::string cause;             // a difference the judge knows, by what it is
    double seconds = 0;            // how long the song plays
};

// not_started: left when the output disk filled up.
enum class Outcome { to_convert, converted, skipped, failed, conflict, not_started };

struct Song {
    std::string input;   // as the walk found it: the PATH argument and the path below it
    std::string output;  // where its conversion goes
    uint64_t input_bytes = 0;

    // Where the input and the output lie, written so that two names of one file are one
    // string: the real path of the folder (links resolved) and the name in it, both in one
    // letter case when the file system does not tell cases apart. Filled by the walk.
    std::string input_place;
    std::string output_place;
    // The input's real path in the letter case the file system keeps: one string for two names
    // of one file, two strings for two files whose names differ only in case (a case-blind
    // system may still show both, as a network share or wine does).
    std::string input_identity;
    bool output_exists = false;

    Outcome outcome = Outcome::to_convert;
    std::string reason;    // why a song was skipped, failed or conflicted
    int system_error = 0;  // of a failure: the errno the core gave, 0 for none
    uint64_t output_bytes = 0;
    // Bytes the input lacks of what its header declares (known once the core has read it).
    uint64_t missing_input_bytes = 0;
    std::vector<uint32_t> shrunk_samples;  // numbered from 1
    // What the conversion wrote otherwise than the MTM says, a record per kind.
    std::vector<retrak::Change> changes;
    SoundCheck sound;
};
