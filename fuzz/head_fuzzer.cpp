// libFuzzer target for the conversion the page and the npm module make: from the first part
// of a song, with the samples that -r shrinks held besides it as stretches of the file, as the
// 64000 bytes kept of each, or left for the caller to put in place; without -r as well.
//
// Beyond the sanitizers, a finding is any disagreement with the whole-file conversion: every
// conversion that does not say it needs the whole input must give its result and, its pieces
// put back, its bytes; one that says so leaves nothing; given what it said it lacked, it must
// not lack it again.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "driver/head_conversion.h"
#include "fuzz_checks.h"
#include "fuzz_plan.h"
#include "retrak.hpp"

namespace {

using fuzz_checks::check;

// What -r keeps of a sample whose data begins at position and declares length bytes: byte
// floor(i * length / 64000) for i below 64000, zero past the song's end. Worked out here
// apart from the converter's own picking, so that a fault there is a disagreement.
std::vector<uint8_t> picked_bytes(const uint8_t* data, size_t size, uint64_t position,
                                  uint64_t length) {
    std::vector<uint8_t> picked(64000);
    for (uint64_t i = 0; i < picked.size(); ++i) {
        const uint64_t at = position + i * length / 64000;
        picked[i] = at < size ? data[at] : 0;
    }
    return picked;
}

enum class Held { stretches, picked, picked_by_caller };

struct Whole {
    retrak::Result result;
    std::vector<uint8_t> output;
};

void expect_same_result(const retrak::Result& head, const retrak::Result& whole) {
    check(head.status == whole.status, "head and whole status agree");
    check(head.reason == whole.reason, "head and whole reason agree");
    check(head.song_name == whole.song_name, "head and whole song name agree");
    check(head.pattern_count == whole.pattern_count && head.sample_count == whole.sample_count &&
              head.order_count == whole.order_count,
          "head and whole counts agree");
    check(head.output_bytes == whole.output_bytes, "head and whole output sizes agree");
    check(head.shrunk_samples == whole.shrunk_samples, "head and whole shrink the same samples");
    check(head.missing_input_bytes == whole.missing_input_bytes,
          "head and whole count the same missing bytes");
}

// Converts from the first held bytes and the given samples (as needed or the listing gave
// them), held as how says, and checks the outcome against the whole conversion. Returns
// whether it needed the whole input, and what it lacked in needed.
bool convert_and_check(const uint8_t* data, size_t size, size_t held, bool shrink,
                       const std::vector<HeldRange>& wanted, Held how, const Whole& whole,
                       std::vector<HeldRange>& needed) {
    retrak::Options options;
    options.shrink_long_samples = shrink;
    options.console = retrak::null_sink();
    std::vector<HeldRange> ranges = wanted;
    std::vector<std::vector<uint8_t>> picks;
    picks.reserve(ranges.size());
    for (HeldRange& range : ranges) {
        check(range.position < size, "a listed sample begins within the song");
        if (how == Held::stretches) {
            range.count = std::min<uint64_t>(range.count, size - range.position);
            range.data = data + range.position;
            range.shrunk = false;
        } else {
            picks.push_back(picked_bytes(data, size, range.position, range.count));
            range.data = how == Held::picked ? picks.back().data() : nullptr;
            range.shrunk = true;
        }
    }
    std::vector<uint8_t> rest(5, 0xEE);  // leftovers it must not keep
    std::vector<retrak::InputPiece> pieces(2, retrak::InputPiece{1, 2, 3});
    std::vector<retrak::InputPiece> picked_pieces(1, retrak::InputPiece{4, 5, 6});
    needed.assign(1, HeldRange{7, 8, nullptr, false});
    const retrak::Result result = convert_head_and_ranges(
        "song.mtm", data, held, size, ranges, rest, pieces, &needed, options, &picked_pieces);
    if (result.needs_whole_input) {
        check(result.status == 1 && rest.empty() && pieces.empty() && picked_pieces.empty(),
              "a head conversion that needs the whole input leaves nothing");
        return true;
    }
    check(needed.empty(), "a conversion that needs nothing more lists nothing");
    expect_same_result(result, whole.result);
    if (result.status != 0) {
        check(rest.empty() && pieces.empty() && picked_pieces.empty(),
              "a failed head conversion leaves nothing");
        return false;
    }
    check(how == Held::picked_by_caller || picked_pieces.empty(),
          "picked pieces only for ranges without their bytes");

    // Both kinds of piece, in the output's order: the file's bytes, or a range's picked ones.
    std::vector<fuzz_checks::PlacedBytes> placed;
    for (const retrak::InputPiece& piece : pieces) {
        check(piece.count != 0 && piece.input_position + piece.count <= size,
              "pieces inside the input");
        placed.push_back({piece.output_position, data + piece.input_position, piece.count});
    }
    for (const retrak::InputPiece& piece : picked_pieces) {
        const auto range = std::find_if(ranges.begin(), ranges.end(), [&](const HeldRange& r) {
            return r.position == piece.input_position;
        });
        check(range != ranges.end(), "a picked piece names a range given");
        check(piece.count == 64000, "a picked piece is the 64000 bytes kept");
        placed.push_back({piece.output_position,
                          picks[static_cast<size_t>(range - ranges.begin())].data(), piece.count});
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const fuzz_checks::PlacedBytes& a, const fuzz_checks::PlacedBytes& b) {
                         return a.output_position < b.output_position;
                     });
    check(fuzz_checks::put_back(rest, placed) == whole.output,
          "pieces put back give the whole conversion");
    return false;
}

// What the page does: from a head chosen by the input, first alone, then, with -r, with the
// samples the conversion said it lacked, and with those the listing names, held each way.
void convert_every_way(const uint8_t* data, size_t size, bool shrink) {
    Whole whole;
    retrak::Options options;
    options.shrink_long_samples = shrink;
    options.console = retrak::null_sink();
    whole.result = retrak::convert_buffer("song.mtm", data, size, whole.output, options);

    // Held: a part of the input chosen by its last byte, from none of it to all of it.
    const size_t held = size == 0 ? 0 : size * data[size - 1] / 255;
    std::vector<HeldRange> needed;
    const bool lacked =
        convert_and_check(data, size, held, shrink, {}, Held::stretches, whole, needed);
    uint64_t samples_begin = 0;
    const std::vector<HeldRange> listed = list_shrunk_samples(data, held, size, &samples_begin);
    check(shrink || !lacked || needed.empty(), "without -r nothing is shrunk, so none lacked");
    const std::vector<HeldRange>& lacked_samples = needed;
    for (const std::vector<HeldRange>* wanted : {&lacked_samples, &listed}) {
        if (wanted->empty() || (wanted == &listed && samples_begin > held)) {
            continue;  // the page gives the listing only with the bytes before the samples
        }
        for (const Held how : {Held::stretches, Held::picked, Held::picked_by_caller}) {
            std::vector<HeldRange> again;
            const bool still =
                convert_and_check(data, size, held, shrink, *wanted, how, whole, again);
            check(!still || again.empty(), "given the samples it lacked, it lacks no sample");
        }
    }
}

}  // namespace

extern "C" RETRAK_NOT_COVERED int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz_plan::Plan plan = fuzz_plan::plan_runs(data, size);
    if (!plan.plain && !plan.shrunk) {
        return -1;
    }
    if (plan.plain) {
        convert_every_way(data, size, false);
    }
    if (plan.shrunk) {
        convert_every_way(data, size, true);
    }
    return 0;
}
