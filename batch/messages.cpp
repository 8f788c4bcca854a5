/*
 * Turns songs, totals and progress into the text that is shown, returning strings and printing
 * nothing itself. A single song goes through song_line, which adds its changes and the result of
 * the sound check to the outcome. A whole run goes through tally_songs first, and summary_line,
 * changes_line and verify_line then read only the Tally it fills. is_cut_short is the one test for
 * an incomplete input, so the song lines, the tally and needs_telling agree on it. No state is
 * kept between calls: a caller that redraws progress must itself remember how long the last line
 * was.
 */
#include "messages.h"

#include <cmath>
#include <cstdio>

namespace {

// The format must take exactly one double. Text beyond 63 characters would be cut by snprintf,
// which still ends it with a null.
std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Only a count of exactly 1 takes the singular, so zero reads "0 songs".
std::string counted(uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// 0:05, 12:40, 2:03:10
std::string clock_time(double seconds) {
    // Adding a half before the cast drops the fraction rounds to the nearest second: 59.6 becomes
    // 60 and shows as "1:00". The value must not be negative, as the target type is unsigned.
    const auto total = static_cast<uint64_t>(seconds + 0.5);
    char text[32];
    // The hours field appears only from one hour on. 7390 seconds give 7390 / 3600 = 2, 123 % 60 =
    // 3 and 7390 % 60 = 10, so "2:03:10".
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(total / 3600),
                      static_cast<unsigned long long>(total / 60 % 60),
                      static_cast<unsigned long long>(total % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(total / 60),
                      static_cast<unsigned long long>(total % 60));
    }
    return text;
}

// " | 9 vibrato-waveform cells (E4x) not written; ... | 6 notes on ...": what the conversion
// changed, a kind after each bar; a song cut short says so at its line's start instead.
std::string changes_text(const Song& song) {
    std::string text;
    for (const retrak::Change& change : song.changes) {
        if (change.kind != RETRAK_CHANGE_CUT_SHORT) {
            text += " | " + retrak::describe(change);
        }
    }
    return text;
}

// How the summary names the songs with a change that plays differently.
std::string songs_with(uint32_t kind) {
    // Kinds listed here get a phrase that reads well after a count of songs; any other kind falls
    // back on the library's own name for it, so a newly added kind still shows up in the summary.
    switch (kind) {
        case RETRAK_CHANGE_FINE_VOLUME_SLIDE:
            return "with fine volume slides one step short (EBF)";
        case RETRAK_CHANGE_CAPPED_PORTAMENTO:
            return "with portamentos capped at DF";
        case RETRAK_CHANGE_SHRUNK_SAMPLE:
            return "with shrunk samples";
        case RETRAK_CHANGE_SLIDE_ON_SHRUNK:
            return "with slides on shrunk samples";
        case RETRAK_CHANGE_DROPPED_OFFSET:
            return "with offsets dropped";
        default:
            return "with " + retrak::change_name(kind);
    }
}

}  // namespace

std::string human_bytes(uint64_t bytes) {
    // The list starts at KB because the value has been divided by 1000 once before unit 0 is used.
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    if (bytes < 1000) {
        return counted(bytes, "byte", "bytes");
    }
    double value = static_cast<double>(bytes) / 1000;
    size_t unit = 0;
    // 999.96 KB would print as "1000 KB": step up before rounding does.
    while (value >= 999.5 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    // The limit is 9.95 and not 10 because one decimal would round 9.96 up to "10.0"; 9,940 bytes
    // give "9.9 KB" and 9,960 give "10 KB".
    return formatted(value < 9.95 ? "%.1f " : "%.0f ", value) + units[unit];
}

// Missing bytes alone are not enough: a song that failed, was skipped, is in conflict or was not
// started keeps that outcome's wording and count even if its input is short.
bool is_cut_short(const Song& song) {
    return song.missing_input_bytes != 0 &&
           (song.outcome == Outcome::converted || song.outcome == Outcome::to_convert);
}

bool needs_telling(const Song& song) {
    return song.outcome == Outcome::failed || song.outcome == Outcome::conflict ||
           is_cut_short(song);
}

namespace {

// What --verify heard, after a bar; "" without it.
std::string sound_suffix(const Song& song) {
    return song.sound.verdict != SoundCheck::not_checked ? " | " + sound_text(song.sound) : "";
}

}  // namespace

std::string song_line(const Song& song, bool dry_run) {
    // This comes before the switch because a song cut short still has the outcome converted or
    // to_convert and would otherwise get the ordinary line without a warning.
    if (is_cut_short(song)) {
        const std::string done =
            song.outcome == Outcome::converted
                ? "converted to " + song.output + " (" +
                      counted(song.output_bytes, "byte", "bytes") + ")"
                : (dry_run ? "would convert to " : "to convert to ") + song.output;
        return "warning " + song.input + ": cut short, " +
               counted(song.missing_input_bytes, "byte", "bytes") + " missing (read as zeros); " +
               done + changes_text(song) + sound_suffix(song);
    }
    switch (song.outcome) {
        case Outcome::to_convert:
            return (dry_run ? "would convert " : "to convert ") + song.input + " -> " +
                   song.output + changes_text(song);
        case Outcome::converted:
            return "converted " + song.input + " -> " + song.output + " (" +
                   counted(song.output_bytes, "byte", "bytes") + ")" + changes_text(song) +
                   sound_suffix(song);
        case Outcome::skipped:
            return "skipped " + song.input + ": " + song.reason;
        case Outcome::failed:
            return (dry_run ? "would fail " : "failed ") + song.input + ": " + song.reason;
        case Outcome::conflict:
            return "conflict " + song.input + ": " + song.reason;
        case Outcome::not_started:
            return "not started " + song.input + ": the output disk is full";
    }
    // The switch has no default, so a compiler can warn when an outcome is added without a case;
    // this return serves only a value outside those listed.
    return "";
}

// Each song adds to one outcome count. The cut-short, change and sound counts are taken besides
// it, so they overlap with the outcomes and must not be added to them for a total.
Tally tally_songs(const std::vector<Song>& songs) {
    Tally tally;
    for (const Song& song : songs) {
        switch (song.outcome) {
            case Outcome::to_convert:
                ++tally.to_convert;
                tally.to_convert_bytes += song.input_bytes;
                break;
            case Outcome::converted:
                ++tally.converted;
                tally.converted_bytes += song.input_bytes;
                break;
            case Outcome::skipped:
                ++tally.skipped;
                break;
            case Outcome::failed:
                ++tally.failed;
                break;
            case Outcome::conflict:
                ++tally.conflicts;
                break;
            case Outcome::not_started:
                ++tally.not_started;
                break;
        }
        if (is_cut_short(song)) {
            ++tally.cut_short;
        }
        // A song cut short has its own count above.
        bool differs = false;
        bool changed = false;
        const bool done_or_planned =
            song.outcome == Outcome::converted || song.outcome == Outcome::to_convert;
        for (const retrak::Change& change : song.changes) {
            // Changes noted for a song that failed or was held back are passed over, since they
            // describe no output that exists or is planned.
            if (!done_or_planned || change.kind == RETRAK_CHANGE_CUT_SHORT) {
                continue;
            }
            changed = true;
            if (change.plays_differently) {
                differs = true;
                // A song with two differing kinds adds to both entries, so the entries can sum to
                // more than play_differently: 9 and 4 songs by kind may be 12 songs, one having
                // both.
                ++tally.differing_by_kind[change.kind];
            }
        }
        if (changed) {
            // One change that plays differently decides for the whole song, however many unplayed
            // ones it has besides, so a song lands in just one of the two counts.
            ++(differs ? tally.play_differently : tally.only_unplayed_cells);
        }
        if (song.outcome == Outcome::converted) {
            switch (song.sound.verdict) {
                case SoundCheck::not_checked:
                    break;
                case SoundCheck::same:
                    ++tally.sound_same;
                    break;
                case SoundCheck::differs:
                    ++tally.sound_differs;
                    break;
                case SoundCheck::not_judged:
                    ++tally.sound_not_judged;
                    break;
            }
        }
    }
    return tally;
}

std::string changes_line(const Tally& tally) {
    std::string line;
    if (tally.play_differently != 0) {
        line = counted(tally.play_differently, "song plays", "songs play") + " differently";
        const char* separator = ": ";
        // The map yields the kinds in ascending order of their number, not by how many songs they
        // have, so the order of the phrases is the same from run to run.
        for (const auto& [kind, songs] : tally.differing_by_kind) {
            line += separator + std::to_string(songs) + " " + songs_with(kind);
            separator = ", ";
        }
    }
    if (tally.only_unplayed_cells != 0) {
        // The "; " is needed only when the first half was written; otherwise the line begins with
        // this count.
        line += (line.empty() ? "" : "; ") + counted(tally.only_unplayed_cells, "song", "songs") +
                " only lost cells nothing plays";
    }
    return line;
}

// The elapsed time is used only outside a dry run. As in human_bytes, the limit of 99.95 keeps
// 99.96 from printing as "100.0 s"; it gives "100 s".
std::string summary_line(const Tally& tally, double seconds, bool dry_run) {
    std::string line = dry_run ? "Would convert " + counted(tally.to_convert, "song", "songs") +
                                     " (" + human_bytes(tally.to_convert_bytes) + ")"
                               : "Converted " + counted(tally.converted, "song", "songs") + " (" +
                                     human_bytes(tally.converted_bytes) + ") in " +
                                     formatted(seconds < 99.95 ? "%.1f s" : "%.0f s", seconds);
    // The remaining counts are gathered first so that whichever nonzero one comes first gets the
    // "; " and the later ones a comma. With none, the line ends after its opening part.
    std::vector<std::string> others;
    if (tally.cut_short != 0) {
        others.push_back(std::to_string(tally.cut_short) + " cut short");
    }
    if (tally.skipped != 0) {
        others.push_back(std::to_string(tally.skipped) + " skipped");
    }
    if (tally.failed != 0) {
        others.push_back(std::to_string(tally.failed) + (dry_run ? " would fail" : " failed"));
    }
    if (tally.conflicts != 0) {
        others.push_back(counted(tally.conflicts, "conflict", "conflicts"));
    }
    if (tally.not_started != 0) {
        others.push_back(std::to_string(tally.not_started) + " not started");
    }
    for (size_t i = 0; i < others.size(); ++i) {
        line += (i == 0 ? "; " : ", ") + others[i];
    }
    return line;
}

std::string verify_line(const Tally& tally) {
    // All three at zero means that no converted song was checked. Otherwise the first count is
    // shown even when it is zero: "0 songs sound as their MTM, 2 differ".
    if (tally.sound_same + tally.sound_differs + tally.sound_not_judged == 0) {
        return "";
    }
    std::string line =
        "Verified by ear: " + counted(tally.sound_same, "song sounds", "songs sound") +
        " as their MTM";
    if (tally.sound_differs != 0) {
        line += ", " + std::to_string(tally.sound_differs) + " differ" +
                (tally.sound_differs == 1 ? "s" : "");
    }
    if (tally.sound_not_judged != 0) {
        line += ", " + std::to_string(tally.sound_not_judged) + " not judged";
    }
    return line;
}

std::string sound_text(const SoundCheck& sound) {
    if (sound.verdict == SoundCheck::not_checked) {
        return "";
    }
    if (sound.verdict == SoundCheck::not_judged) {
        return "not judged by ear: " + sound.reason;
    }
    std::string text = sound.verdict == SoundCheck::same ? "sounds as its MTM" : "sounds different";
    if (sound.verdict == SoundCheck::differs) {
        // A reason in words takes the place of the figures. With no reason and a negative order
        // there is no spot to name, and the text stays "sounds different".
        if (!sound.reason.empty()) {
            text += ": " + sound.reason;
        } else if (sound.order >= 0) {
            char figures[96];
            std::snprintf(figures, sizeof figures, ": order %d, correlation %.2f, %+.2f dB",
                          sound.order, sound.correlation, sound.level_db);
            text += figures;
        }
        // The balance is reported in addition to the reason or the figures, with its sign always
        // shown, as in "; channel 5's balance moved -3.0 dB".
        if (sound.balance_differs) {
            char balance[96];
            std::snprintf(balance, sizeof balance, "; channel %d's balance moved %+.1f dB",
                          sound.balance_channel, sound.balance_shift_db);
            text += balance;
        }
    }
    // A known cause is added to either verdict, same or differing; the early returns above keep it
    // off songs that were not judged.
    if (!sound.cause.empty()) {
        text += " (known: " + sound.cause + ")";
    }
    return text;
}

std::string progress_line(const Progress& progress, double seconds, size_t width) {
    std::string line = std::to_string(progress.songs_done) + "/" +
                       counted(progress.songs_total, "song", "songs") + ", " +
                       human_bytes(progress.bytes_done) + "/" + human_bytes(progress.bytes_total);
    // A rate needs some work done to mean anything.
    if (progress.bytes_done > 0 && seconds > 0.05) {
        const double rate = static_cast<double>(progress.bytes_done) / seconds;
        line += ", " + human_bytes(static_cast<uint64_t>(rate)) + "/s";
        // The time left assumes the average rate so far: 58 of 210 MB after 2 seconds is 29 MB/s,
        // and 152 / 29 = 5.2 shows as "0:05". bytes_done must not exceed bytes_total, because the
        // subtraction is unsigned.
        const double left = static_cast<double>(progress.bytes_total - progress.bytes_done) / rate;
        line += ", " + clock_time(left) + " left";
    }
    if (progress.failed != 0) {
        line += ", " + std::to_string(progress.failed) + " failed";
    }
    // A width of 0 or 1 turns the cut off, as width - 1 would wrap around or leave nothing. The
    // line is plain ASCII, so its bytes are its columns: width 80 keeps 79.
    if (width > 1 && line.size() > width - 1) {
        line.resize(width - 1);
    }
    return line;
}

std::string redraw_text(const std::string& line, size_t previous_length) {
    std::string text = "\r" + line;
    // After a line of 20 characters, one of 15 is followed by 5 blanks. The line is then written a
    // second time so that the cursor rests at its end and not after the blanks.
    if (previous_length > line.size()) {
        text.append(previous_length - line.size(), ' ');
        text += '\r';
        text += line;
    }
    return text;
}
