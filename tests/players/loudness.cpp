/*
 * Renders a module to 16-bit mono in libxmp and passes the samples to an EnvelopeBuilder frame by
 * frame; a refused load or start is returned as a rendering that carries the reason.
 */
#include "loudness.h"

#include <xmp.h>

Rendering render_in_xmp(const std::vector<uint8_t>& module, int solo) {
    xmp_context context = xmp_create_context();
    // libxmp takes a non-const pointer but only reads through it.
    if (xmp_load_module_from_memory(context, const_cast<uint8_t*>(module.data()),
                                    static_cast<long>(module.size())) != 0) {
        xmp_free_context(context);
        return Rendering{"libxmp refuses it", {}, 0};
    }
    EnvelopeBuilder builder;
    if (xmp_start_player(context, RENDER_RATE, XMP_FORMAT_MONO) != 0) {
        builder.rendering.refusal = "libxmp does not play it";
    } else {
        // Nearest-neighbour resampling: the loudness does not depend on it, and it is fastest.
        xmp_set_player(context, XMP_PLAYER_INTERP, XMP_INTERP_NEAREST);
        for (int channel = 0; solo != ALL_CHANNELS && channel < XMP_MAX_CHANNELS; ++channel) {
            xmp_channel_mute(context, channel, channel == solo ? 0 : 1);
        }
        xmp_frame_info frame{};
        while (xmp_play_frame(context) == 0 && builder.total_samples < LONGEST_SONG_SAMPLES) {
            xmp_get_frame_info(context, &frame);
            // loop_count rises once the song starts over, so the frame that begins the repeat is
            // left out. The sample limit in the loop condition ends songs that go on without
            // reporting a loop.
            if (frame.loop_count > 0) {
                break;
            }
            // buffer_size counts bytes, while the envelope is fed 16-bit samples.
            builder.add(frame.pos, static_cast<const int16_t*>(frame.buffer),
                        static_cast<size_t>(frame.buffer_size) / sizeof(int16_t));
        }
        xmp_end_player(context);
    }
    xmp_release_module(context);
    xmp_free_context(context);
    return builder.finish();
}
