// What the real player libraries make of a module file: plain records, filled once per load,
// so the comparison never touches a library structure directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct PlayerEvent {
    uint8_t note = 0;
    uint8_t instrument = 0;
    uint8_t volume = 0;  // 0 = none, otherwise the volume plus one
    uint8_t effect = 0;
    uint8_t parameter = 0;
    uint8_t effect2 = 0;
    uint8_t parameter2 = 0;
};

struct PlayerSample {
    uint32_t length = 0;
    uint32_t loop_start = 0;
    uint32_t loop_end = 0;
    bool loops = false;
    int volume = 0;
    int finetune = 0;
    int transpose = 0;
    std::vector<uint8_t> data;  // as the library holds it: signed 8-bit
};

struct XmpView {
    std::string type;
    std::vector<uint8_t> orders;
    int channels = 0;
    std::vector<int> channel_pan;  // 0x80 is the centre
    // events[pattern][row * channels + channel]
    std::vector<std::vector<PlayerEvent>> patterns;
    std::vector<int> pattern_rows;
    std::vector<PlayerSample> samples;
};

// Loads the bytes in libxmp; nothing when it refuses them (the message says why).
std::optional<XmpView> load_in_xmp(const std::vector<uint8_t>& bytes, std::string& message);

struct OpenmptView {
    int orders = 0;
    int patterns = 0;
    int samples = 0;
    int channels = 0;
    double duration_seconds = 0;
};

std::optional<OpenmptView> load_in_openmpt(const std::vector<uint8_t>& bytes, std::string& message);
