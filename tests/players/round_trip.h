// The round trip judged by real players: the MTM input and the S3M output, each loaded in
// libxmp, must show the same song once the known, rule-given differences are set aside.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// One difference the conversion rules explain, or one way libxmp reads a file that the
// comparison has to allow for. Every allowed difference in the comparison is one of these.
struct KnownDifference {
    const char* what;
    const char* why;
};
extern const std::vector<KnownDifference> KNOWN_DIFFERENCES;

struct RoundTripReport {
    std::string refusal;                   // set when a player would not load a side
    std::vector<std::string> differences;  // unexplained ones, each naming its place
    std::vector<unsigned> known_seen;      // per KNOWN_DIFFERENCES entry, how often it applied
    unsigned actions_kept = 0;  // cells of the mended kinds that play as the MTM plays them
    // The mended rows of the translation whose cells libxmp read from the S3M as the MTM's
    // action (or as its one known approximation), by their explanation.
    std::set<std::string> mended_rows_heard;
};

// Compares the song in both files. `shrunk` says the output was made with -r.
RoundTripReport compare_in_xmp(const std::vector<uint8_t>& mtm, const std::vector<uint8_t>& s3m,
                               bool shrunk);

struct OpenmptSummary {
    std::string refusal;
    std::vector<std::string> differences;
    double mtm_seconds = 0;
    double s3m_seconds = 0;
};

OpenmptSummary compare_in_openmpt(const std::vector<uint8_t>& mtm, const std::vector<uint8_t>& s3m);
