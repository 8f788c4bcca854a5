/*
 * Judges a converted song by reading its input and output back into memory, handing both to
 * judge_conversion and copying the findings into song.sound. verify_song has to run after the
 * conversion has filled in output_bytes and changes, because it relies on both. Without
 * RETRAK_HAVE_JUDGE, the same two functions only answer that nothing can be judged.
 */
#include "verify.h"

#ifdef RETRAK_HAVE_JUDGE

#include <cmath>
#include <fstream>
#include <iterator>

#include "judge.h"
#include "names.h"

namespace {

// An empty file succeeds with no bytes; a file that cannot be opened leaves bytes as it was.
bool read_whole(const std::string& name, std::vector<uint8_t>& bytes) {
    std::ifstream file(path_of(name), std::ios::binary);
    if (!file) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

}  // namespace

bool verify_available() {
    return true;
}

void verify_song(Song& song) {
    SoundCheck& sound = song.sound;
    // Uses the sizes already recorded, so a long song is turned away before anything is read;
    // exactly 64 MiB is still judged.
    if (song.input_bytes > VERIFY_LIMIT || song.output_bytes > VERIFY_LIMIT) {
        sound.verdict = SoundCheck::not_judged;
        sound.reason = "longer than 64 MiB";
        return;
    }
    std::vector<uint8_t> mtm;
    std::vector<uint8_t> s3m;
    if (!read_whole(song.input, mtm) || !read_whole(song.output, s3m)) {
        sound.verdict = SoundCheck::not_judged;
        sound.reason = "cannot read the song or its conversion back";
        return;
    }
    // The judge knows a song of the shared collection by its file name.
    const SoundVerdict verdict =
        judge_conversion(text_of(path_of(song.input).filename()), mtm, s3m);
    // Any outcome other than same or differs becomes not_judged.
    sound.verdict = verdict.outcome == SoundVerdict::same      ? SoundCheck::same
                    : verdict.outcome == SoundVerdict::differs ? SoundCheck::differs
                                                               : SoundCheck::not_judged;
    sound.reason = verdict.reason;
    sound.order = verdict.worst_order;
    sound.correlation = verdict.correlation;
    sound.level_db = verdict.level_db;
    sound.balance_channel = verdict.balance_channel;
    sound.balance_shift_db = verdict.balance_shift_db;
    // The shift is signed, so its size is compared; a shift exactly at the limit still passes.
    sound.balance_differs = std::abs(verdict.balance_shift_db) > MAX_BALANCE_SHIFT_DB;
    sound.cause = verdict.cause;
    sound.seconds = verdict.seconds;
    // A song that differs where the conversion itself reported changes that play differently
    // (-r's shrinking, capped slides) differs for those: the cause the user was told of.
    if (verdict.outcome == SoundVerdict::differs && sound.cause.empty()) {
        // Two such changes A and B give "the conversion's changes that play differently: A, B".
        // With none the cause stays empty, leaving the difference unexplained, and a cut-short
        // input is not named here even if it plays differently.
        for (const retrak::Change& change : song.changes) {
            if (change.plays_differently && change.kind != RETRAK_CHANGE_CUT_SHORT) {
                sound.cause += (sound.cause.empty() ? "the conversion's changes that play "
                                                      "differently: "
                                                    : ", ") +
                               retrak::change_name(change.kind);
            }
        }
    }
}

#else

bool verify_available() {
    return false;
}

void verify_song(Song& song) {
    song.sound.verdict = SoundCheck::not_judged;
    song.sound.reason = "--verify is not available in this build";
}

#endif
