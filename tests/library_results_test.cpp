// What a caller of the library is told: every field of the result of a file, a buffer and a
// head conversion, for a conversion and for each kind of refusal, and the state of the output
// buffer and the piece list it passed in, whatever they held before.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert_helpers.h"
#include "mtm_builder.h"
#include "retrak.hpp"
#include "song_set.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Three samples (the second long enough for -r), two patterns, three orders.
MtmSong described_song() {
    MtmSong song;
    song.name = "results song";
    song.samples = {SongSample{"one", std::vector<uint8_t>(300, 3)},
                    SongSample{"long", std::vector<uint8_t>(70000, 5)},
                    SongSample{"three", std::vector<uint8_t>(40, 7)}};
    song.tracks = {make_track({{0, SongCell{36, 1, 0, 0}}}),
                   make_track({{8, SongCell{40, 2, 0, 0}}})};
    // Track numbers in a pattern count from 1, so {1, 2} names both tracks above and {2, 1} the
    // same two in the other order.
    song.patterns = {make_pattern({1, 2}), make_pattern({2, 1})};
    // Pattern 0 is played twice, so the order count (3) differs from the pattern count (2) and a
    // result that swapped the two would be caught.
    song.orders = {0, 1, 0};
    return song;
}

// Which library call convert goes through: a path on disk, the whole input in memory, or the first
// part of the input in memory together with its full size.
enum class Way { file, buffer, head };
const char* way_name(Way way) {
    return way == Way::file ? "file" : way == Way::buffer ? "buffer" : "head";
}

// What the fields must be; output_bytes of a conversion is checked against what it wrote.
struct Want {
    // 0 for a conversion, 1 for the refusals tested here; a nonzero value also makes expect_fields
    // demand an empty output.
    int status;
    std::string reason;
    std::string song_name;
    uint32_t pattern_count, sample_count, order_count;
    uint64_t input_bytes;
    // Sample numbers here count from 1: {2} stands for the 70000-byte second sample of
    // described_song.
    std::vector<uint32_t> shrunk_samples;
    bool needs_whole_input;
};

// Gives each test a folder of its own and two shared steps: convert runs one way and brings its
// output into a common form, expect_fields compares the result with a Want and with that output.
class LibraryResults : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = make_temp_dir("retrak-results");
        // A fatal failure in SetUp keeps the test body from running, so no test writes to paths
        // built on an empty folder name.
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { fs::remove_all(dir); }

    // Converts the bytes one way, the output buffer and the piece list starting full of
    // another song's leftovers; returns the result and what was written, pieces put back.
    retrak::Result convert(Way way, const std::vector<uint8_t>& song, bool shrink,
                           std::vector<uint8_t>& written, size_t held = SIZE_MAX) const {
        retrak::Options options;
        options.shrink_long_samples = shrink;
        const std::string input = (dir / "song.mtm").string();
        // Leftovers on purpose: a call that appended to the buffer, or left it alone on a refusal,
        // would show up in the size and emptiness checks of expect_fields.
        written.assign(1000, 0xEE);
        std::vector<retrak::InputPiece> pieces(3, retrak::InputPiece{1, 2, 3});
        retrak::Result result;
        switch (way) {
            case Way::file: {
                // The stream is a temporary, destroyed at the end of this statement, so the input
                // is flushed and closed before convert_file opens it.
                std::ofstream(input, std::ios::binary)
                    .write(reinterpret_cast<const char*>(song.data()),
                           static_cast<std::streamsize>(song.size()));
                const std::string output = (dir / "song.s3m").string();
                // A test calls convert repeatedly in one folder; without this, a refusal could
                // pick up the output of the case before it.
                fs::remove(output);
                result = retrak::convert_file(input, output, options);
                // A file conversion never sees this buffer, so the leftovers are dropped here; if
                // it was refused and made no file, written stays empty, as expect_fields requires
                // of a failure.
                written.clear();
                if (fs::exists(output)) {
                    std::ifstream in(output, std::ios::binary);
                    written.assign(std::istreambuf_iterator<char>(in), {});
                }
                fs::remove(input);
                break;
            }
            case Way::buffer:
                result =
                    retrak::convert_buffer("song.mtm", song.data(), song.size(), written, options);
                break;
            case Way::head: {
                // Two sizes go in: how many bytes the caller holds and how long the input is in
                // full. With held at its default of SIZE_MAX, the minimum makes them equal.
                result = retrak::convert_head("song.mtm", song.data(), std::min(held, song.size()),
                                              song.size(), written, pieces, options);
                if (result.status != 0) {
                    EXPECT_TRUE(pieces.empty()) << "a failed head conversion lists pieces";
                }
                // Rebuilds the full output from the two sources of a head conversion: the bytes in
                // written, and the ranges that the pieces say to copy from the input. With no
                // pieces the result is just written.
                std::vector<uint8_t> whole;
                size_t taken = 0;
                for (const retrak::InputPiece& piece : pieces) {
                    // output_position counts in the full output, and whole.size() is how far that
                    // has been rebuilt, so the difference is what must come from written first.
                    // For example, a first piece at 100 with count 300 takes 100 bytes of written,
                    // then 300 of the song; a next piece at 410 takes 10 more. The pieces must
                    // come in rising output order without overlap, or this unsigned subtraction
                    // wraps.
                    const size_t before = piece.output_position - whole.size();
                    whole.insert(whole.end(), written.begin() + taken,
                                 written.begin() + taken + before);
                    taken += before;
                    whole.insert(whole.end(), song.begin() + piece.input_position,
                                 song.begin() + piece.input_position + piece.count);
                }
                // What follows the last piece, such as closing fill bytes, is still in written.
                whole.insert(whole.end(), written.begin() + taken, written.end());
                // Handing back the rebuilt output lets expect_fields hold output_bytes against the
                // full length, pieces included, just as for the other two ways.
                written = whole;
                break;
            }
        }
        return result;
    }

    static void expect_fields(const retrak::Result& got, const Want& want,
                              const std::vector<uint8_t>& written) {
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(got.reason, want.reason);
        EXPECT_EQ(got.song_name, want.song_name);
        EXPECT_EQ(got.pattern_count, want.pattern_count);
        EXPECT_EQ(got.sample_count, want.sample_count);
        EXPECT_EQ(got.order_count, want.order_count);
        EXPECT_EQ(got.input_bytes, want.input_bytes);
        // Written holds the real output, so this ties the reported size to the bytes produced; for
        // a refusal, together with the emptiness check below, it means 0.
        EXPECT_EQ(got.output_bytes, written.size());
        EXPECT_EQ(got.shrunk_samples, want.shrunk_samples);
        EXPECT_EQ(got.needs_whole_input, want.needs_whole_input);
        if (want.status != 0) {
            EXPECT_TRUE(written.empty()) << "a failure leaves " << written.size() << " bytes";
        }
    }

    fs::path dir;
};

TEST_F(LibraryResults, EveryFieldForEachWayAndEachOutcome) {
    const std::vector<uint8_t> good = mtm_bytes(described_song());
    const std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', ' ', 's', 'o', 'n', 'g'};
    MtmSong refused_song = patterns_past_one_mib_song();
    refused_song.name = "too big";
    // A sample long enough to shrink, so that the empty shrunk_samples expected with shrinking on
    // shows that the refusal came before any shrinking was reported.
    refused_song.samples.push_back(SongSample{"long", std::vector<uint8_t>(70000, 9)});
    const std::vector<uint8_t> refused = mtm_bytes(refused_song);

    std::vector<uint8_t> reference;
    // A plain buffer conversion into a fresh vector is the yardstick: the "converted" case must
    // give the same bytes by all three ways.
    ASSERT_EQ(retrak::convert_buffer("song.mtm", good.data(), good.size(), reference, {}).status,
              0);
    struct Case {
        const char* what;
        // A pointer, so the loop can recognise the junk input by its address.
        const std::vector<uint8_t>* song;
        bool shrink;
        Want want;
    };
    const Case cases[] = {
        {"converted", &good, false, {0, "", "results song", 2, 3, 3, good.size(), {}, false}},
        {"converted, shrunk",
         &good,
         true,
         {0, "", "results song", 2, 3, 3, good.size(), {2}, false}},
        {"no known format",
         &junk,
         false,
         {1, "song.mtm is not of a known format", "", 0, 0, 0, junk.size(), {}, false}},
        // Refused once the header was read: the header's figures, and nothing shrunk.
        {"refused after the header",
         &refused,
         true,
         {1,
          "Pattern 102 would begin at byte 1053376, past the first 1 MiB that S3M can address; "
          "not converted.",
          "too big",
          256,
          1,
          1,
          refused.size(),
          {},
          false}},
    };
    for (const Case& c : cases) {
        for (const Way way : {Way::file, Way::buffer, Way::head}) {
            SCOPED_TRACE(std::string(c.what) + ", " + way_name(way));
            std::vector<uint8_t> written;
            const retrak::Result got = convert(way, *c.song, c.shrink, written);
            // A copy, because some expectations depend on the way or on the song and the table is
            // const.
            Want want = c.want;
            // The sample and order counts are taken from the song itself, so they follow whatever
            // patterns_past_one_mib_song builds and the sample added to it.
            if (std::string(c.what) == "refused after the header") {
                want.sample_count = static_cast<uint32_t>(refused_song.samples.size());
                want.order_count = static_cast<uint32_t>(refused_song.orders.size());
            }
            // A file conversion names the full path it was given, while the memory conversions
            // name the "song.mtm" passed to them.
            if (way == Way::file && c.song == &junk) {
                want.reason = (dir / "song.mtm").string() + " is not of a known format";
            }
            expect_fields(got, want, written);
            // The shrunk case is left out, since its second sample is shorter than in the
            // reference.
            if (std::string(c.what) == "converted") {
                EXPECT_TRUE(written == reference) << "the output differs from convert_buffer's";
            }
        }
    }
}

// Refusals only a file conversion meets: no input, an output that cannot be opened. The header
// was not read: its fields stay zero.
TEST_F(LibraryResults, FileRefusalsBeforeTheHeaderLeaveItsFieldsZero) {
    const std::vector<uint8_t> good = mtm_bytes(described_song());
    const std::string input = (dir / "song.mtm").string();
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(good.data()),
               static_cast<std::streamsize>(good.size()));
    const std::string missing = (dir / "missing.mtm").string();
    // The folder "no" is never made, so opening this output must fail.
    const std::string no_folder = (dir / "no/folder.s3m").string();
    struct Case {
        std::string input, output;
        Want want;
    };
    // input_bytes shows how far each refusal got: 0 when the input could not be opened, the full
    // size once it was, even though the output was then refused.
    const Case cases[] = {
        {missing,
         (dir / "m.s3m").string(),
         {1, "Error opening " + missing, "", 0, 0, 0, 0, {}, false}},
        {input, no_folder, {1, "Error opening " + no_folder, "", 0, 0, 0, good.size(), {}, false}},
        {input,
         input,
         {1,
          "Not converting " + input + ": the output " + input + " would overwrite the input.",
          "",
          0,
          0,
          0,
          good.size(),
          {},
          false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want.reason);
        const retrak::Result got = retrak::convert_file(c.input, c.output, {});
        // The empty vector stands for no output, so output_bytes must be 0.
        expect_fields(got, c.want, {});
    }
}

// Given only the header, a head conversion cannot go on: it says so, with an empty output and
// no pieces, and nothing of the song is described.
TEST_F(LibraryResults, AHeadConversionThatNeedsTheWholeInputSaysSo) {
    const std::vector<uint8_t> good = mtm_bytes(described_song());
    std::vector<uint8_t> written;
    // Holds 66 bytes but still declares the full length, which is why input_bytes below is
    // expected to be good.size() and not 66. needs_whole_input sets this failure apart from a
    // refusal of the song itself.
    const retrak::Result got = convert(Way::head, good, false, written, 66);
    expect_fields(got,
                  {1,
                   "The conversion needs more of the input than it was given.",
                   "",
                   0,
                   0,
                   0,
                   good.size(),
                   {},
                   true},
                  written);
}

// A memory conversion whose output cannot be allocated (a sample declared 256 MiB long under
// a lowered address-space limit) fails with its message and an empty output.
TEST_F(LibraryResults, AFailedAllocationIsAFailureWithAnEmptyOutput) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own mappings do not fit under the limit";
#else
    MtmSong song;
    song.name = "huge";
    // Three real bytes with a declared length of 268435200, which is 256 bytes short of 256 MiB:
    // the input stays tiny while the output would be huge.
    song.samples = {{.name = "huge", .data = {1, 2, 3}, .declared_length = 0x0FFFFF00}};
    const std::vector<uint8_t> bytes = mtm_bytes(song);
    // The limit is set in a child, so the test process keeps its own memory; the verdict comes
    // back as the exit status.
    const pid_t child = fork();
    if (child == 0) {
        // 64 MiB beyond what the process already maps: enough for small allocations, far too
        // little for the output.
        const rlim_t room = virtual_memory_bytes() + (64 << 20);
        const rlimit limit{room, room};
        // Allocated before the limit applies, and not empty, so that output.empty() below proves
        // the library cleared it.
        std::vector<uint8_t> output(100, 1);
        setrlimit(RLIMIT_AS, &limit);
        const retrak::Result result =
            retrak::convert_buffer("huge.mtm", bytes.data(), bytes.size(), output, {});
        const bool right = result.status == 1 && result.reason.starts_with("Error allocating") &&
                           output.empty() && result.output_bytes == 0 &&
                           result.input_bytes == bytes.size();
        if (!right) {
            std::fprintf(stderr, "status %d, reason '%s', %zu bytes out, %llu output_bytes\n",
                         result.status, result.reason.c_str(), output.size(),
                         static_cast<unsigned long long>(result.output_bytes));
        }
        // _exit skips exit handlers and the flushing of stdio buffers copied by fork, so the child
        // does not repeat the parent's pending test output.
        _exit(right ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal, as after an uncaught exception, fails here too, because WIFEXITED
    // is then false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#endif
}

// A C++ caller's console that throws: the exception stops at the library's C boundary as a
// failure with its words, for each way, and a file conversion leaves no temporary file.
TEST_F(LibraryResults, AnExceptionFromTheConsoleIsAFailureNotAnEnd) {
    const std::vector<uint8_t> good = mtm_bytes(described_song());
    retrak::Options options;
    options.console.write = [](void*, const char*, size_t) {
        throw std::runtime_error("the console is gone");
    };
    for (const Way way : {Way::file, Way::buffer, Way::head}) {
        SCOPED_TRACE(way_name(way));
        std::vector<uint8_t> written(5, 1);
        retrak::Result got;
        if (way == Way::file) {
            write_mtm_file((dir / "song.mtm").string(), good);
            got = retrak::convert_file((dir / "song.mtm").string(), (dir / "song.s3m").string(),
                                       options);
        } else if (way == Way::buffer) {
            got = retrak::convert_buffer("song.mtm", good.data(), good.size(), written, options);
        } else {
            std::vector<retrak::InputPiece> pieces;
            got = retrak::convert_head("song.mtm", good.data(), good.size(), good.size(), written,
                                       pieces, options);
        }
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.reason, "Internal error: the console is gone");
        // The file way never gets this vector, so its five bytes stay; the other two must have
        // emptied it.
        EXPECT_TRUE(way == Way::file || written.empty());
    }
    // The input alone may remain: neither song.s3m nor a temporary file.
    EXPECT_EQ(entries_of(dir), std::vector<std::string>{"song.mtm"});
}

// Memory that runs out only for the copy handed to the caller (the song converted, its output
// still the library's) is a failure like any other: status 1, "Error allocating memory." as
// the reason and as the console's last line, no output. Limits are tried from too little for
// the conversion itself to enough for both; in between, the copy alone fails.
TEST_F(LibraryResults, AnOutputThatCannotBeCopiedOutIsAMemoryFailure) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own mappings do not fit under the limit";
#else
    MtmSong song;
    song.samples = {{.name = "long", .data = {1, 2, 3}, .declared_length = 48u << 20}};
    const std::vector<uint8_t> bytes = mtm_bytes(song);
    // Also the child's exit status, from 0 for converted to 3 for wrong.
    enum Outcome { converted, conversion_failed, copy_failed, wrong };
    int copies_failed = 0;
    bool done = false;
    // Measured once in the parent, so the limits tried rise evenly from one base.
    const uint64_t base = virtual_memory_bytes();
    // From 32 to 320 MiB in steps of 4, ending at the first success. The copy needs about 48 MiB
    // of its own, so steps this small do not jump over the range where it alone fails.
    for (rlim_t extra = 32 << 20; extra <= (320 << 20) && !done; extra += 4 << 20) {
        const pid_t child = fork();
        if (child == 0) {
            // A child that hangs is ended by SIGALRM, which the parent's WIFEXITED check reports
            // as a failure.
            alarm(60);
            const rlimit limit{base + extra, base + extra};
            setrlimit(RLIMIT_AS, &limit);
            std::string console;
            retrak_options options;
            retrak_options_init(&options);
            // The callback below captures nothing, so the string it appends to travels through the
            // context pointer.
            options.console_context = &console;
            options.console = [](void* context, const char* text, size_t length) {
                static_cast<std::string*>(context)->append(text, length);
            };
            retrak_result result;
            retrak_result_init(&result);
            uint8_t* output = nullptr;
            // Neither 0 nor a real size, so a failure must be seen to reset it.
            size_t output_size = 99;
            const int status = retrak_convert_buffer("song.mtm", bytes.data(), bytes.size(),
                                                     &output, &output_size, &options, &result);
            // A std::string must not be built from a null pointer, so a missing reason becomes an
            // empty one.
            const std::string reason = result.reason == nullptr ? "" : result.reason;
            Outcome outcome = wrong;
            if (status == 0 && result.status == 0 && output != nullptr &&
                output_size == result.output_bytes) {
                outcome = converted;
            } else if (status == 1 && result.status == 1 && output == nullptr && output_size == 0 &&
                       result.output_bytes == 0) {
                const bool memory = reason == "Error allocating memory.";
                const bool said = console.ends_with(reason + "\n");
                // The finished "Writing samples" line proves that the conversion itself got
                // through, which leaves the copy as what failed. A memory failure without that
                // line counts as conversion_failed below.
                if (memory && said &&
                    console.find("Writing samples..Done.\n") != std::string::npos) {
                    outcome = copy_failed;
                } else if (reason.starts_with("Error allocating ") && said) {
                    outcome = conversion_failed;
                }
            }
            if (outcome == wrong) {
                std::fprintf(stderr, "status %d, reason '%s', console '%s'\n", status,
                             reason.c_str(), console.c_str());
            }
            _exit(outcome);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // Stops at the first unexpected outcome and names the limit it happened under.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != wrong)
            << "under " << (extra >> 20) << " MiB more: " << status;
        copies_failed += WEXITSTATUS(status) == copy_failed ? 1 : 0;
        done = WEXITSTATUS(status) == converted;
    }
    EXPECT_TRUE(done) << "never converted";
    // Without this, a run that went straight from failed conversions to a success would pass and
    // never test the copy.
    EXPECT_GT(copies_failed, 0) << "no limit let the conversion through and failed the copy";
#endif
}

// A result record that held a failure's fields holds a success's afterwards: no system error
// stays behind.
TEST_F(LibraryResults, ASuccessClearsTheSystemErrorOfTheRecordItReuses) {
    write_mtm_file((dir / "song.mtm").string(), described_song());
    retrak_result result;
    retrak_result_init(&result);
    const std::string missing = (dir / "missing.mtm").string();
    const std::string output = (dir / "song.s3m").string();
    EXPECT_EQ(retrak_convert_file(missing.c_str(), output.c_str(), nullptr, &result), 1);
    EXPECT_EQ(result.system_error, ENOENT);
    // Releases what the failed call stored in the record, which is then used again without another
    // retrak_result_init.
    retrak_result_free(&result);
    // Set after the free, so the 0 expected below must come from the successful call and not from
    // the cleanup.
    result.system_error = ENOSPC;  // as a caller's own record might hold
    const std::string input = (dir / "song.mtm").string();
    EXPECT_EQ(retrak_convert_file(input.c_str(), output.c_str(), nullptr, &result), 0);
    EXPECT_EQ(result.system_error, 0);
    retrak_result_free(&result);
}

}  // namespace
