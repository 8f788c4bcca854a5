/*
 * Loads a module into libxmp or libopenmpt and copies what the library understood into plain
 * records, without playing anything. Each function releases the library's objects on all its
 * return paths, so the records it returns own their data. A refusal gives an empty optional and a
 * message; on success the message is left as it was.
 */
#include "player_view.h"

#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <algorithm>

std::optional<XmpView> load_in_xmp(const std::vector<uint8_t>& bytes, std::string& message) {
    xmp_context context = xmp_create_context();
    // libxmp takes a non-const pointer but only reads through it.
    const int status = xmp_load_module_from_memory(context, const_cast<uint8_t*>(bytes.data()),
                                                   static_cast<long>(bytes.size()));
    if (status != 0) {
        message = "libxmp refuses it (status " + std::to_string(status) + ")";
        xmp_free_context(context);
        return std::nullopt;
    }
    xmp_module_info info{};
    xmp_get_module_info(context, &info);
    // This structure belongs to the context, so everything needed from it must be copied before
    // xmp_release_module below.
    const xmp_module& module = *info.mod;

    XmpView view;
    view.type = module.type;
    view.orders.assign(module.xxo, module.xxo + module.len);
    view.channels = module.chn;
    for (int c = 0; c < module.chn; ++c) {
        view.channel_pan.push_back(module.xxc[c].pan);
    }
    for (int p = 0; p < module.pat; ++p) {
        const xmp_pattern& pattern = *module.xxp[p];
        // Starts as blank events. A track with fewer rows than its pattern leaves the rest blank,
        // and the inner loop stops at the shorter of the two so that it never reads past the
        // track.
        std::vector<PlayerEvent> events(static_cast<size_t>(pattern.rows * module.chn));
        for (int c = 0; c < module.chn; ++c) {
            // A pattern holds only track numbers, one per channel, and several patterns may share
            // a track.
            const xmp_track& track = *module.xxt[pattern.index[c]];
            for (int r = 0; r < std::min(track.rows, pattern.rows); ++r) {
                const xmp_event& e = track.event[r];
                // The fields are matched by position, so this order must follow the declaration of
                // PlayerEvent.
                events[static_cast<size_t>(r * module.chn + c)] =
                    PlayerEvent{e.note, e.ins, e.vol, e.fxt, e.fxp, e.f2t, e.f2p};
            }
        }
        view.patterns.push_back(std::move(events));
        view.pattern_rows.push_back(pattern.rows);
    }
    for (int s = 0; s < module.smp; ++s) {
        const xmp_sample& sample = module.xxs[s];
        PlayerSample out;
        out.length = static_cast<uint32_t>(sample.len);
        out.loop_start = static_cast<uint32_t>(sample.lps);
        out.loop_end = static_cast<uint32_t>(sample.lpe);
        out.loops = (sample.flg & XMP_SAMPLE_LOOP) != 0;
        // A sample without data keeps its length and loop points but has an empty `data`.
        if (sample.data != nullptr && sample.len > 0) {
            out.data.assign(sample.data, sample.data + sample.len);
        }
        // Every module kind here maps instrument i to sample i.
        if (s < module.ins && module.xxi[s].nsm > 0) {
            // Volume and pitch belong to the instrument in libxmp, not to the sample, and are
            // taken from its first sub-instrument. A sample without one keeps zeros.
            out.volume = module.xxi[s].sub[0].vol;
            out.finetune = module.xxi[s].sub[0].fin;
            out.transpose = module.xxi[s].sub[0].xpo;
        }
        view.samples.push_back(std::move(out));
    }
    xmp_release_module(context);
    xmp_free_context(context);
    return view;
}

std::optional<OpenmptView> load_in_openmpt(const std::vector<uint8_t>& bytes,
                                           std::string& message) {
    int error = 0;
    const char* error_text = nullptr;
    openmpt_module* module =
        openmpt_module_create_from_memory2(bytes.data(), bytes.size(), openmpt_log_func_silent,
                                           nullptr, nullptr, nullptr, &error, &error_text, nullptr);
    if (module == nullptr) {
        // The text is copied into the message before it is freed; the library allocated it, so it
        // must go back through openmpt_free_string.
        message = "libopenmpt refuses it: " + std::string(error_text ? error_text : "?");
        openmpt_free_string(error_text);
        return std::nullopt;
    }
    openmpt_free_string(error_text);
    OpenmptView view;
    view.orders = openmpt_module_get_num_orders(module);
    view.patterns = openmpt_module_get_num_patterns(module);
    view.samples = openmpt_module_get_num_samples(module);
    view.channels = openmpt_module_get_num_channels(module);
    // Must be asked for while the module is still alive, like the counts above.
    view.duration_seconds = openmpt_module_get_duration_seconds(module);
    openmpt_module_destroy(module);
    return view;
}
