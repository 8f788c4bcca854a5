/*
 * Counts, kind by kind, what a conversion writes otherwise than the MTM says, then turns the
 * counts into records and English sentences. note_cell_change and note_change add to the caller's
 * tallies; list_changes later copies the tallies that are not zero and fills in the fields left
 * open until then, and describe_change words one such record. The text table is indexed by kind,
 * so its rows must stand in the order of the RETRAK_CHANGE_ numbers. The two counting functions
 * index the tallies without a range check and need a kind from 1 to CHANGE_KIND_COUNT, while
 * change_name and describe_change accept any number.
 */
#include "s3m/conversion_changes.h"

namespace {

// The strings are literals, so a name that change_name hands out stays valid for the whole run and
// is not the caller's to free.
struct ChangeKindText {
    const char* name;
    bool plays_differently;
    // What follows the count, for one and for several.
    const char* one;
    const char* several;
};

// Indexed by kind. The cells kept out of the file that play the same are those MultiTracker
// itself ignores: libopenmpt, which plays an MTM as MultiTracker does, plays the song the same
// with and without them.
// clang-format off
const ChangeKindText CHANGE_KINDS[CHANGE_KIND_COUNT + 1] = {
    {nullptr, false, "", ""},
    {"panning", false,
     "panning cell (8xx) not written; MultiTracker plays none",
     "panning cells (8xx) not written; MultiTracker plays none"},
    {"filter", false,
     "filter cell (E0x) not written; MultiTracker plays none",
     "filter cells (E0x) not written; MultiTracker plays none"},
    {"glissando", false,
     "glissando cell (E3x) not written; MultiTracker plays none",
     "glissando cells (E3x) not written; MultiTracker plays none"},
    {"vibrato-waveform", false,
     "vibrato-waveform cell (E4x) not written; MultiTracker plays none",
     "vibrato-waveform cells (E4x) not written; MultiTracker plays none"},
    {"pattern-loop", false,
     "pattern-loop cell (E6x) not written; MultiTracker plays none",
     "pattern-loop cells (E6x) not written; MultiTracker plays none"},
    {"tremolo-waveform", false,
     "tremolo-waveform cell (E7x) not written; MultiTracker plays none",
     "tremolo-waveform cells (E7x) not written; MultiTracker plays none"},
    {"invert-loop", false,
     "invert-loop cell (EFx) not written; MultiTracker plays none",
     "invert-loop cells (EFx) not written; MultiTracker plays none"},
    {"fine-volume-slide", true,
     "fine volume slide down by 15 (EBF) written as DFE, down by 14",
     "fine volume slides down by 15 (EBF) written as DFE, down by 14"},
    {"capped-portamento", true,
     "portamento from E0 up (1xx, 2xx) capped at DF, the largest ordinary S3M slide",
     "portamentos from E0 up (1xx, 2xx) capped at DF, the largest ordinary S3M slide"},
    {"empty-sample-note", false,
     "note on an empty sample written as a note cut, which stops the channel as the MTM does",
     "notes on empty samples written as note cuts, which stop the channel as the MTM does"},
    {"shrunk-sample", true,
     "sample longer than 64000 bytes shrunk to 64000 (-r), keeping 64000/L of its bandwidth",
     "samples longer than 64000 bytes shrunk to 64000 (-r), keeping 64000/L of their bandwidth"},
    {"slide-on-shrunk-sample", true,
     "pitch slide or vibrato on a shrunk sample (-r), which moves the pitch 64000/L as far",
     "pitch slides and vibratos on shrunk samples (-r), which move the pitch 64000/L as far"},
    {"dropped-offset", true,
     "sample offset that -r scales below one step not written; the note starts at the sample's "
     "beginning",
     "sample offsets that -r scales below one step not written; the notes start at the sample's "
     "beginning"},
    {"cut-short", true,
     "byte missing from the end of the file, written as silence",
     "bytes missing from the end of the file, written as silence"},
};
// clang-format on

bool known_kind(uint32_t kind) {
    // Kind 0 has a row in the table, but with a null name, so it is refused here together with the
    // numbers past the end.
    return kind >= 1 && kind <= CHANGE_KIND_COUNT;
}

// Orders places by pattern number, then row, then channel, which need not be the order in which
// the song plays them. Pattern 2, row 0, channel 5 comes before pattern 2, row 1, channel 0. Equal
// places give false, so the one noted first stays.
bool comes_before(uint32_t pattern, uint32_t row, uint32_t channel, const retrak::Change& tally) {
    // Compared as signed numbers, because a negative pattern in a change means that it has no
    // place.
    const auto p = static_cast<int32_t>(pattern);
    const auto r = static_cast<int32_t>(row);
    const auto c = static_cast<int32_t>(channel);
    if (p != tally.pattern) {
        return p < tally.pattern;
    }
    return r != tally.row ? r < tally.row : c < tally.channel;
}

}  // namespace

void note_cell_change(ConversionChanges& changes, uint32_t kind, uint32_t pattern, uint32_t row,
                      uint32_t channel, uint32_t sample) {
    retrak::Change& tally = changes.tallies[kind];
    // The count goes up whether or not the place moves. The first cell of a kind is taken without
    // a comparison, since an untouched tally holds no place to compare with.
    if (tally.count++ == 0 || comes_before(pattern, row, channel, tally)) {
        tally.pattern = static_cast<int32_t>(pattern);
        tally.row = static_cast<int32_t>(row);
        tally.channel = static_cast<int32_t>(channel);
        // The sample moves together with the place, so both describe the same cell.
        tally.sample = sample;
    }
}

void note_change(ConversionChanges& changes, uint32_t kind, uint64_t count, uint32_t sample) {
    retrak::Change& tally = changes.tallies[kind];
    // Tested before the count is added, or the first sample would never be kept. The place fields
    // are left as they are.
    if (tally.count == 0) {
        tally.sample = sample;
    }
    tally.count += count;
}

std::vector<retrak::Change> list_changes(const ConversionChanges& changes) {
    std::vector<retrak::Change> list;
    for (uint32_t kind = 1; kind <= CHANGE_KIND_COUNT; ++kind) {
        if (changes.tallies[kind].count != 0) {
            // A copy, so the caller's tallies stay as they were and can be counted on and listed
            // again.
            retrak::Change change = changes.tallies[kind];
            change.kind = kind;
            change.plays_differently = CHANGE_KINDS[kind].plays_differently;
            list.push_back(change);
        }
    }
    return list;
}

const char* change_name(uint32_t kind) {
    return known_kind(kind) ? CHANGE_KINDS[kind].name : nullptr;
}

std::string describe_change(const retrak::Change& change) {
    // A count of 0 has no sentence either, so a caller must be ready for an empty string even with
    // a known kind.
    if (!known_kind(change.kind) || change.count == 0) {
        return "";
    }
    const ChangeKindText& text = CHANGE_KINDS[change.kind];
    std::string sentence = std::to_string(change.count) + " ";
    sentence += change.count == 1 ? text.one : text.several;
    // A place wins over a sample number: a change with both names only the pattern, row and
    // channel. Without a place, sample 5 gives "(first: sample 5)", and sample 0 means there is
    // none to name, so the sentence ends after the table's words.
    if (change.pattern >= 0) {
        sentence += " (first at pattern " + std::to_string(change.pattern) + ", row " +
                    std::to_string(change.row) + ", channel " + std::to_string(change.channel) +
                    ")";
    } else if (change.sample != 0) {
        sentence += " (first: sample " + std::to_string(change.sample) + ")";
    }
    return sentence;
}
