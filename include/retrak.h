/* ReTrak's C interface: convert one MTM song into an S3M song, from a file or a memory buffer,
 * to a file or a memory buffer. Every program of the project (retrak, retrak-batch, the fuzzer,
 * the web page) converts through these calls, so they all write the same bytes. C++ programs
 * may use retrak.hpp, inline wrappers over this header with std::string and std::vector.
 *
 * A conversion never ends the calling program: whatever goes wrong with one song (a name that
 * cannot be opened, an input that is no MTM, a song S3M cannot address, memory or disk running
 * out) comes back as status 1 and a result whose reason is the line retrak prints for it.
 * Conversions share no state, so several may run at once on different threads.
 *
 *     retrak_options options;
 *     retrak_result result;
 *     retrak_options_init(&options);
 *     retrak_result_init(&result);
 *     options.shrink_long_samples = 1;           (retrak's -r)
 *     options.console = retrak_console_stdout;   (print what retrak prints)
 *     if (retrak_convert_file("SONG.MTM", "SONG.s3m", &options, &result) != 0)
 *         fprintf(stderr, "SONG.MTM: %s\n", result.reason);
 *     retrak_result_free(&result);
 *
 * The records carry their own size (struct_size, set by the init functions), so later versions
 * add fields at their end and still serve programs built against this one. Memory the library
 * hands out is released with retrak_free, and a result's with retrak_result_free.
 *
 * The header needs C99 (or any C++); a C89 compiler stops at the check below. */
#ifndef RETRAK_H
#define RETRAK_H

#if !defined(__cplusplus) && (!defined(__STDC_VERSION__) || __STDC_VERSION__ < 199901L)
#error "retrak.h needs C99 or later (its records use stdint.h types and static inline functions)"
#endif

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "retrak_version.h"

#if defined(_WIN32)
#if defined(RETRAK_BUILDING_LIBRARY)
#define RETRAK_API __declspec(dllexport)
#else
#define RETRAK_API
#endif
#elif defined(__GNUC__)
#define RETRAK_API __attribute__((visibility("default")))
#else
#define RETRAK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the library the program runs with, as "1.2.3"; RETRAK_VERSION is the one it
 * was built against. */
RETRAK_API const char* retrak_version(void);

/* Receives the text a conversion prints, in order and as it is printed: whole lines, or parts
 * of a line ("Writing/converting patterns..." is finished later by "Done."). */
typedef void (*retrak_console_fn)(void* context, const char* text, size_t length);

/* Writes to standard output, as retrak does; its context is unused. */
RETRAK_API void retrak_console_stdout(void* context, const char* text, size_t length);

typedef struct retrak_options {
    /* sizeof(retrak_options) as the caller knows it; a field past it takes its default. */
    uint32_t struct_size;
    /* Non-zero: shrink every sample longer than 64000 bytes to 64000 bytes (retrak's -r). */
    int shrink_long_samples;
    /* Where the conversion's lines go; NULL discards them (the default). */
    retrak_console_fn console;
    void* console_context;
    /* Longest input or output name accepted, in bytes; 0 for no limit (what the system allows). */
    size_t max_name_length;
    /* Non-zero: refuse a song whose file is shorter than its header declares
     * (missing_input_bytes), writing nothing; retrak-batch's --strict. */
    int refuse_cut_short;
} retrak_options;

/* A stretch of the output that is the input's own bytes, as they are: a sample's data. */
typedef struct retrak_piece {
    uint64_t output_position;
    uint64_t input_position;
    uint64_t count;
} retrak_piece;

/* The kinds of retrak_change. New kinds are added at the end; a caller that does not know one
 * still has its name and sentence from the two calls below. */
enum {
    RETRAK_CHANGE_PANNING = 1,            /* 8xx not written */
    RETRAK_CHANGE_FILTER = 2,             /* E0x not written */
    RETRAK_CHANGE_GLISSANDO = 3,          /* E3x not written */
    RETRAK_CHANGE_VIBRATO_WAVEFORM = 4,   /* E4x not written */
    RETRAK_CHANGE_PATTERN_LOOP = 5,       /* E6x not written */
    RETRAK_CHANGE_TREMOLO_WAVEFORM = 6,   /* E7x not written */
    RETRAK_CHANGE_INVERT_LOOP = 7,        /* EFx not written */
    RETRAK_CHANGE_FINE_VOLUME_SLIDE = 8,  /* EBF written as DFE */
    RETRAK_CHANGE_CAPPED_PORTAMENTO = 9,  /* 1xx, 2xx from E0 up written as FDF, EDF */
    RETRAK_CHANGE_EMPTY_SAMPLE_NOTE = 10, /* a note on an empty sample written as a note cut */
    RETRAK_CHANGE_SHRUNK_SAMPLE = 11,     /* -r: a sample shrunk to 64000 bytes */
    RETRAK_CHANGE_SLIDE_ON_SHRUNK = 12,   /* -r: a pitch slide or vibrato on a shrunk sample */
    RETRAK_CHANGE_DROPPED_OFFSET = 13,    /* -r: an offset scaled below one step, not written */
    RETRAK_CHANGE_CUT_SHORT = 14          /* bytes the file lacks, written as silence */
};

/* One kind of change in a conversion: how often, and where it first happens. */
typedef struct retrak_change {
    uint32_t kind; /* RETRAK_CHANGE_... */
    /* 1 when players play the song otherwise for it; 0 when what was left out or rewritten
     * plays the same (MultiTracker itself plays no such cell, say). */
    uint32_t plays_differently;
    /* Cells for the cell kinds, samples for RETRAK_CHANGE_SHRUNK_SAMPLE, bytes for
     * RETRAK_CHANGE_CUT_SHORT. */
    uint64_t count;
    /* The first cell, by pattern, then row, then channel, all counted from 0; -1 for the kinds
     * that are no cell's. */
    int32_t pattern;
    int32_t row;
    int32_t channel;
    /* The sample (from 1) at that place or of that kind: the empty one, the shrunk one; 0 when
     * there is none. */
    uint32_t sample;
} retrak_change;

typedef struct retrak_result {
    /* sizeof(retrak_result) as the caller knows it; fields past it are not written. On return,
     * the size the library filled: smaller when the library is older than the header. */
    uint32_t struct_size;
    /* 0 after a conversion, 1 after any failure: retrak's exit status. */
    int status;
    /* For a failure, the message retrak prints for it without its line end; "" otherwise.
     * Owned by the result. */
    char* reason;
    /* What the input's header says ("Reading Mtm: ..."), as its bytes are; zero until it has
     * been read. */
    char song_name[24];
    uint32_t pattern_count;
    uint32_t sample_count;
    uint32_t order_count;
    uint64_t input_bytes;
    uint64_t output_bytes;
    /* Numbers (from 1) of the samples that shrink_long_samples shrank; owned by the result. */
    uint32_t* shrunk_samples;
    size_t shrunk_count;
    /* Set by retrak_convert_head only: the song needs input past the bytes it was given. */
    int needs_whole_input;
    /* Bytes the song's own layout calls for past the end of the input (they read as zero). */
    uint64_t missing_input_bytes;
    /* For a failure of a call to the system: its errno (EACCES, ENOSPC, ...); 0 otherwise. */
    int system_error;
    /* For a failure, its reason worded for a list that names the input already, with the
     * system's words and what became of the output ("cannot create out/a.s3m: Permission
     * denied; nothing was written"); "" otherwise. Owned by the result. */
    char* detail;
    /* What the conversion writes otherwise than the MTM says, one record per kind that occurs,
     * in the order of the kinds; none for a song written exactly as it stands. Owned by the
     * result. */
    retrak_change* changes;
    size_t change_count;
} retrak_result;

/* The defaults: nothing printed, no shrinking, no name limit, a song cut short converted. */
static inline void retrak_options_init(retrak_options* options) {
    if (options == NULL) {
        return;
    }
    memset(options, 0, sizeof *options);
    options->struct_size = (uint32_t)sizeof *options;
}

static inline void retrak_result_init(retrak_result* result) {
    if (result == NULL) {
        return;
    }
    memset(result, 0, sizeof *result);
    result->struct_size = (uint32_t)sizeof *result;
}

/* Releases what a conversion put into result and leaves it initialised, ready for the next. */
RETRAK_API void retrak_result_free(retrak_result* result);

/* Releases memory the library handed out (outputs, pieces, names); NULL is ignored. */
RETRAK_API void retrak_free(void* memory);

/* In every conversion options may be NULL for the defaults, and result NULL when only the
 * status matters. The return value is the status. A NULL pointer never ends the program, and
 * nothing is thrown past a call: a NULL input or output name of a file conversion, and NULL
 * pointers for the output (or the pieces), are status 1 with the reason "no input name",
 * "no output name" or "no place for the output"; a NULL name of a memory conversion is
 * "(no name)" in messages; data NULL with a size of 0 is an empty input, with any other size
 * status 1 ("no input data"). Memory running out is status 1 with "Error allocating memory."
 * (or the size that could not be had). */

/* Converts the song in the file input_name into the file output_name, printing to the console
 * what retrak prints from opening the input to "Wrote ...". The output is written to a
 * temporary file beside it and renamed over output_name only when complete, so a failed or
 * interrupted conversion leaves whatever output_name held before. Devices, pipes and files with
 * several hard links are written in place instead, and a symbolic link keeps pointing at the
 * file it names, which is the one replaced. */
RETRAK_API int retrak_convert_file(const char* input_name, const char* output_name,
                                   const retrak_options* options, retrak_result* result);

/* Converts a song held in memory: *output receives the whole S3M file, *output_size its length
 * (NULL and 0 after a failure); release it with retrak_free. name is the input's name in
 * messages. */
RETRAK_API int retrak_convert_buffer(const char* name, const void* data, size_t size,
                                     uint8_t** output, size_t* output_size,
                                     const retrak_options* options, retrak_result* result);

/* Converts a song of size bytes of which data holds only the first held, for a caller that
 * keeps the input elsewhere (the web page leaves it in the chosen file) and need not read it
 * all: *output receives the S3M file without the stretches that are the input's own bytes,
 * which *pieces lists instead, in order (*piece_count of them; release both with retrak_free).
 * Each piece's bytes put back at its output_position give the file retrak_convert_buffer
 * writes. A song that needs input past the first held bytes for anything but those copies
 * (tracks further on, a sample that -r shrinks) ends with status 1 and needs_whole_input set;
 * retrak_convert_buffer converts it. */
RETRAK_API int retrak_convert_head(const char* name, const void* data, size_t held, uint64_t size,
                                   uint8_t** output, size_t* output_size, retrak_piece** pieces,
                                   size_t* piece_count, const retrak_options* options,
                                   retrak_result* result);

/* The name retrak writes the conversion of input_name to: beside it, the file-name part cut at
 * its first dot, ".s3m" appended. Written into buffer as far as buffer_size allows, always
 * ended by a zero when buffer_size is not 0; the return value is the name's full length, so a
 * return value of buffer_size or more means the buffer was too small (as snprintf). buffer
 * NULL asks for the length alone. A NULL input_name, or memory running out, gives the empty
 * name: 0. */
RETRAK_API size_t retrak_output_name(const char* input_name, char* buffer, size_t buffer_size);

/* The same name in memory of its own, released with retrak_free; NULL when memory ran out or
 * input_name is NULL. */
RETRAK_API char* retrak_output_name_alloc(const char* input_name);

/* The kind's name, as retrak-batch's reports and docs/conversion.md use it ("pattern-loop");
 * NULL for a kind this library does not know. */
RETRAK_API const char* retrak_change_name(uint32_t kind);

/* The change in words, as retrak prints it: "3 pattern-loop cells (E6x) not written;
 * MultiTracker plays none", followed by its first place when it has one (" (first at pattern
 * 2, row 0, channel 4)", " (first: sample 16)"). Written into buffer as retrak_output_name writes;
 * the return value is the sentence's full length. */
RETRAK_API size_t retrak_describe_change(const retrak_change* change, char* buffer,
                                         size_t buffer_size);

/* Makes SIGINT, SIGTERM and SIGHUP (Ctrl+C on Windows) remove the temporary files of the
 * conversions still running before the process ends by that signal (on Windows with the Ctrl+C
 * exit status), as a shell expects of a program it interrupts. Call it once, early. first,
 * when not NULL, runs before that, in the signal handler: it may only do what is safe there (a
 * program showing a progress line blanks it with write()). */
RETRAK_API void retrak_remove_partial_outputs_on_interrupt(void (*first)(void));

#ifdef __cplusplus
}
#endif

#endif
