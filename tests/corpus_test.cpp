/*
 * Converts each song of the collection with and without resampling and checks the structure of the
 * result, not its sound.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "convert_helpers.h"
#include "corpus_dir.h"

namespace {

TEST(Corpus, EverySongConvertsWithAndWithoutResampling) {
    SKIP_WITHOUT_CORPUS();
    for (const auto& path : corpus_songs()) {
        const std::vector<uint8_t> mtm = read_file(path.string());
        for (bool resample : {false, true}) {
            const Conversion result = convert_bytes(mtm, resample);
            const std::vector<uint8_t>& out = result.output;
            // Fatal, because the checks below read the header at fixed offsets.
            ASSERT_GE(out.size(), 96u) << path;
            EXPECT_EQ(out.size() % 16, 0u) << path;
            EXPECT_EQ(std::string(out.begin() + 44, out.begin() + 48), "SCRM") << path;
            EXPECT_EQ(result.console.rfind("Done.\n"), result.console.size() - 6) << path;
            // Both passes agreed: every pattern sits where its parapointer says.
            const uint16_t patterns = u16_at(out, 36);
            // Adding to p, not subtracting from the count, keeps a song without patterns from
            // wrapping around.
            for (uint32_t p = 0; p + 1 < patterns; ++p) {
                const size_t here = pattern_offset(out, p);
                // A packed pattern opens with its own length, so this sum is its end.
                EXPECT_LE(here + u16_at(out, here), pattern_offset(out, p + 1)) << path;
            }
        }
    }
}

}  // namespace
