/* The C interface as a C program uses it, built as C99 with every warning an error:
 *   retrak_c_interface_test SONG.MTM FOLDER PATTERN-LOOP.MTM
 * converts SONG.MTM every way the interface offers (file, buffer, head and pieces) and checks
 * that they agree, then the failures, the grown-record rule, the output name, the changes
 * PATTERN-LOOP.MTM's conversion reports, NULL for every pointer, and memory running out. */
#if defined(__linux__)
#define _POSIX_C_SOURCE 200809L /* fork and setrlimit, for the allocation failures */
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <retrak.h>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

/* Shared by the whole program: CHECK adds to it and main turns it into the exit status. After a
   fork the child counts in its own copy, so check_allocation_failures has to pass its outcome back
   through the child's exit status. */
static int failures = 0;

/* A failed check is printed and counted but does not stop the function, so code that would then
   use a NULL pointer needs its own test after the CHECK. The condition is evaluated once, which
   lets calls with side effects stand inside it; the do-while makes the macro a single statement. */
#define CHECK(condition)                                                            \
    do {                                                                            \
        if (!(condition)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                             \
        }                                                                           \
    } while (0)

/* Returns a malloc block that the caller releases with free, or NULL when opening, seeking,
   allocating or reading fails. The size is stored only once the length is known, so callers set
   theirs to 0 beforehand. */
static uint8_t* read_file(const char* name, size_t* size) {
    FILE* file = fopen(name, "rb");
    uint8_t* bytes = NULL;
    long length;
    if (file == NULL) {
        return NULL;
    }
    /* The order matters: seek to the end, take that position as the length, then return to the
       start so that fread begins at byte 0. */
    if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) >= 0 &&
        fseek(file, 0, SEEK_SET) == 0) {
        /* The extra byte keeps the request above zero for an empty file, since malloc(0) may
           return NULL and would look like a failure. */
        bytes = (uint8_t*)malloc((size_t)length + 1);
        if (bytes != NULL && fread(bytes, 1, (size_t)length, file) != (size_t)length) {
            free(bytes);
            bytes = NULL;
        }
        *size = (size_t)length;
    }
    fclose(file);
    return bytes;
}

/* Console text gathered by keep_text. The length leaves out the closing zero, so it stays at 4095
   or below. */
typedef struct Text {
    char bytes[4096];
    size_t length;
} Text;

/* Console callback: appends a message whole or drops it whole, never cutting it. The strict
   comparison leaves room for the closing zero: with 4000 bytes kept, a message of 95 fits (4095 <
   4096) and one of 96 is dropped. */
static void keep_text(void* context, const char* text, size_t length) {
    Text* kept = (Text*)context;
    if (kept->length + length < sizeof kept->bytes) {
        memcpy(kept->bytes + kept->length, text, length);
        kept->length += length;
        kept->bytes[kept->length] = 0;
    }
}

/* Options at their defaults, the console kept in console, emptied. */
static void keep_console(retrak_options* options, Text* console) {
    console->length = 0;
    console->bytes[0] = 0;
    /* The defaults go in first, because setting them after the two console fields would undo
       those. The options then point at the caller's Text, which must live as long as they are
       used. */
    retrak_options_init(options);
    options->console = keep_text;
    options->console_context = console;
}

/* Compares the string the linked library returns with the macros of the header compiled in, so a
   header and a library of different versions are noticed. */
static void check_version(void) {
    char expected[32];
    sprintf(expected, "%d.%d.%d", RETRAK_VERSION_MAJOR, RETRAK_VERSION_MINOR, RETRAK_VERSION_PATCH);
    CHECK(strcmp(retrak_version(), RETRAK_VERSION) == 0);
    CHECK(strcmp(retrak_version(), expected) == 0);
    /* Two decimal digits each for minor and patch: a version 1.2.3 would give 10000 + 200 + 3 =
       10203. */
    CHECK(RETRAK_VERSION_NUMBER ==
          RETRAK_VERSION_MAJOR * 10000 + RETRAK_VERSION_MINOR * 100 + RETRAK_VERSION_PATCH);
}

/* The buffer conversion is the reference; the file and the head conversions must give its
 * bytes. */
static void check_conversions(const char* song_name, const char* folder) {
    size_t size = 0;
    uint8_t* song = read_file(song_name, &size);
    uint8_t* s3m = NULL;
    size_t s3m_size = 0;
    retrak_options options;
    retrak_result result;
    Text console;
    char output_name[4096];
    CHECK(song != NULL);
    if (song == NULL) {
        return;
    }
    keep_console(&options, &console);
    retrak_result_init(&result);

    /* This output is kept until the end of the function, as the later conversions are compared
       with it byte by byte. */
    CHECK(retrak_convert_buffer("demo.mtm", song, size, &s3m, &s3m_size, &options, &result) == 0);
    CHECK(result.status == 0);
    CHECK(s3m != NULL && s3m_size > 96);
    CHECK(result.output_bytes == s3m_size);
    CHECK(result.input_bytes == size);
    /* After a success the reason is an empty string, not NULL; it becomes NULL only once the
       result is freed. */
    CHECK(result.reason != NULL && result.reason[0] == 0);
    CHECK(strcmp(result.song_name, "ReTrak demo tune") == 0);
    CHECK(result.pattern_count == 3 && result.sample_count == 4 && result.order_count == 5);
    CHECK(result.shrunk_count == 0 && result.shrunk_samples == NULL);
    CHECK(result.needs_whole_input == 0);
    CHECK(strstr(console.bytes, "Reading Mtm: \"ReTrak demo tune\"") != NULL);
    /* An S3M file carries the signature SCRM at byte 44 of its header. */
    CHECK(s3m != NULL && memcmp(s3m + 44, "SCRM", 4) == 0);
    retrak_result_free(&result);
    /* Freeing leaves the record ready for another call, which is why the same result is passed on
       below without a new retrak_result_init. */
    CHECK(result.reason == NULL && result.struct_size == sizeof result);

    /* The file conversion, written where the caller says. */
    sprintf(output_name, "%s/c_interface.s3m", folder);
    CHECK(retrak_convert_file(song_name, output_name, NULL, &result) == 0);
    CHECK(result.output_bytes == s3m_size);
    retrak_result_free(&result);
    {
        size_t written_size = 0;
        uint8_t* written = read_file(output_name, &written_size);
        CHECK(written != NULL && written_size == s3m_size);
        CHECK(written != NULL && memcmp(written, s3m, s3m_size) == 0);
        free(written);
    }

    /* The head conversion with the whole song held: the pieces put back give the same file. */
    {
        uint8_t* head = NULL;
        size_t head_size = 0;
        retrak_piece* pieces = NULL;
        size_t piece_count = 0;
        size_t i;
        uint8_t* whole;
        size_t from = 0;
        size_t to = 0;
        CHECK(retrak_convert_head("demo.mtm", song, size, size, &head, &head_size, &pieces,
                                  &piece_count, NULL, &result) == 0);
        CHECK(result.output_bytes == s3m_size);
        CHECK(piece_count >= 1);
        whole = (uint8_t*)malloc(s3m_size);
        for (i = 0; i < piece_count && whole != NULL; ++i) {
            /* Here from counts the head bytes used and to the output bytes written. The gap up to
               a piece's output position comes from the head, the piece itself from the song. With
               pieces at 1000 (50 bytes) and 1080, the first turn copies 1000 head bytes and 50
               song bytes, so to is 1050; the second takes 30 head bytes, so from is 1030. This
               needs pieces in ascending order without overlap, or the unsigned subtraction wraps. */
            const size_t before = (size_t)pieces[i].output_position - to;
            memcpy(whole + to, head + from, before);
            from += before;
            to += before;
            memcpy(whole + to, song + pieces[i].input_position, (size_t)pieces[i].count);
            to += (size_t)pieces[i].count;
        }
        if (whole != NULL) {
            /* What remains of the head belongs after the last piece. Head size and piece counts
               together must make up the full output size, which the next check confirms. */
            memcpy(whole + to, head + from, head_size - from);
            CHECK(to + head_size - from == s3m_size);
            CHECK(memcmp(whole, s3m, s3m_size) == 0);
        }
        free(whole);
        /* Blocks handed out by the library go back through retrak_free, while those this program
           got from malloc go to free. */
        retrak_free(head);
        retrak_free(pieces);
        retrak_result_free(&result);

        /* Too little held for the tracks: the caller is told to convert it whole. */
        CHECK(retrak_convert_head("demo.mtm", song, 200, size, &head, &head_size, &pieces,
                                  &piece_count, NULL, &result) == 1);
        CHECK(result.needs_whole_input == 1);
        /* Both pointers still held the addresses released above, so finding NULL here shows that
           the failing call overwrote them. */
        CHECK(head == NULL && head_size == 0 && pieces == NULL && piece_count == 0);
        retrak_result_free(&result);
    }
    retrak_free(s3m);
    free(song);
}

static void check_failures(const char* folder) {
    static const uint8_t not_a_song[] = {'X', 'M', 'T', 'M'};
    /* Values no failed conversion should leave behind: finding NULL and 0 afterwards proves that
       the call itself reset the outputs. */
    uint8_t* s3m = (uint8_t*)1;
    size_t s3m_size = 7;
    char name[4096];
    retrak_result result;
    retrak_result_init(&result);

    CHECK(retrak_convert_buffer("junk.bin", not_a_song, sizeof not_a_song, &s3m, &s3m_size, NULL,
                                &result) == 1);
    CHECK(s3m == NULL && s3m_size == 0);
    CHECK(result.status == 1);
    CHECK(result.reason != NULL && strcmp(result.reason, "junk.bin is not of a known format") == 0);
    retrak_result_free(&result);

    sprintf(name, "%s/no such song.mtm", folder);
    /* Without a result record the return value alone carries the failure. */
    CHECK(retrak_convert_file(name, "unused.s3m", NULL, NULL) == 1);
    CHECK(retrak_convert_file(name, "unused.s3m", NULL, &result) == 1);
    /* Only the 14 characters of the fixed beginning are compared; the rest of the message is left
       open. */
    CHECK(result.reason != NULL && strncmp(result.reason, "Error opening ", 14) == 0);
    retrak_result_free(&result);

    /* A name longer than the caller allows. */
    {
        retrak_options options;
        retrak_options_init(&options);
        /* The input name below has 15 characters, well over this limit. */
        options.max_name_length = 8;
        CHECK(retrak_convert_file("a_long_name.mtm", "x.s3m", &options, &result) == 1);
        CHECK(result.reason != NULL && strstr(result.reason, "too long") != NULL);
        retrak_result_free(&result);
    }
}

/* A program built against an older, shorter record: nothing past its size is written, and
 * options past it take their defaults. */
static void check_short_records(void) {
    static const uint8_t not_a_song[] = {'n', 'o'};
    /* The union lets the record be filled and inspected byte by byte while keeping the alignment
       its fields need. */
    union {
        retrak_result result;
        unsigned char bytes[sizeof(retrak_result)];
    } record;
    retrak_options options;
    Text console;
    size_t i;
    /* The pretended older record ends just before reason; everything from this offset on must stay
       untouched. */
    const size_t short_size = offsetof(retrak_result, reason);
    uint8_t* s3m = NULL;
    size_t s3m_size = 0;

    memset(record.bytes, 0xA5, sizeof record.bytes);
    /* Set after the fill, which would otherwise overwrite it. The library learns from this field
       how much of the record it may write. */
    record.result.struct_size = (uint32_t)short_size;
    keep_console(&options, &console);
    /* The console callback is set but now lies past the declared size, so the library must ignore
       it. The empty console checked below shows that the failure message did not reach it. */
    options.struct_size = (uint32_t)offsetof(retrak_options, console);

    CHECK(retrak_convert_buffer("no.mtm", not_a_song, sizeof not_a_song, &s3m, &s3m_size, &options,
                                &record.result) == 1);
    CHECK(record.result.struct_size == short_size);
    CHECK(record.result.status == 1);
    for (i = short_size; i < sizeof record.bytes; ++i) {
        CHECK(record.bytes[i] == 0xA5);
    }
    CHECK(console.length == 0);
    retrak_result_free(&record.result);
    /* Checked again because freeing must respect the short size too: taking the 0xA5 bytes for
       pointers would release garbage, and clearing them would write past the caller's record. */
    for (i = short_size; i < sizeof record.bytes; ++i) {
        CHECK(record.bytes[i] == 0xA5);
    }
}

/* The changes of a song whose two pattern-loop cells are not written: in the result, in words,
 * and left out of a record too short for them. */
static void check_changes(const char* song_name) {
    size_t size = 0;
    uint8_t* song = read_file(song_name, &size);
    uint8_t* s3m = NULL;
    size_t s3m_size = 0;
    retrak_result result;
    char sentence[160];
    CHECK(song != NULL);
    if (song == NULL) {
        return;
    }
    retrak_result_init(&result);
    CHECK(retrak_convert_buffer("loop.mtm", song, size, &s3m, &s3m_size, NULL, &result) == 0);
    CHECK(result.change_count == 1 && result.changes != NULL);
    /* The test is repeated because CHECK carries on after a failure, and changes[0] may only be
       read when it exists. */
    if (result.change_count == 1 && result.changes != NULL) {
        const retrak_change* change = &result.changes[0];
        /* One record stands for both cells: count says how many there are, and pattern, row and
           channel give the place of the first. */
        CHECK(change->kind == RETRAK_CHANGE_PATTERN_LOOP && change->count == 2);
        CHECK(change->plays_differently == 0);
        CHECK(change->pattern == 0 && change->row == 10 && change->channel == 1);
        CHECK(strcmp(retrak_change_name(change->kind), "pattern-loop") == 0);
        /* A return value below the buffer size means that the sentence fitted whole. */
        CHECK(retrak_describe_change(change, sentence, sizeof sentence) < sizeof sentence);
        CHECK(strcmp(sentence,
                     "2 pattern-loop cells (E6x) not written; MultiTracker plays none (first at "
                     "pattern 0, row 10, channel 1)") == 0);
    }
    /* Kind 0 stands for no change, so it has no name. */
    CHECK(retrak_change_name(0) == NULL);
    retrak_result_free(&result);
    CHECK(result.changes == NULL && result.change_count == 0);
    retrak_free(s3m);

    /* A record of the size before the changes: the conversion writes none. */
    retrak_result_init(&result);
    result.struct_size = (uint32_t)offsetof(retrak_result, changes);
    /* Any recognisable address that is not NULL will do, and the record's own is at hand. Finding
       it unchanged after the conversion proves that the field past the declared size was not
       written. */
    result.changes = (retrak_change*)&result;
    CHECK(retrak_convert_buffer("loop.mtm", song, size, &s3m, &s3m_size, NULL, &result) == 0);
    CHECK(result.struct_size == offsetof(retrak_result, changes));
    CHECK(result.changes == (retrak_change*)&result);
    /* The marker is not an allocated block, so it is removed before the record is freed. */
    result.changes = NULL;
    retrak_result_free(&result);
    retrak_free(s3m);
    free(song);
}

static void check_output_name(void) {
    char buffer[16];
    char tiny[4];
    char* name;
    /* The name is cut at the first dot after the last slash, not at the last dot: "music/SONG" has
       10 characters and ".s3m" adds 4. The result, 14, leaves out the closing zero. */
    CHECK(retrak_output_name("music/SONG.V2.MTM", buffer, sizeof buffer) == 14);
    CHECK(strcmp(buffer, "music/SONG.s3m") == 0);
    /* A buffer too small gets what fits, here 3 characters and a zero, while the return value is
       still the full 14. A caller can thus see the cut and come back with 15 bytes. */
    CHECK(retrak_output_name("music/SONG.V2.MTM", tiny, sizeof tiny) == 14);
    CHECK(strcmp(tiny, "mus") == 0);
    /* With no buffer the call only measures: 4 characters of name and 4 of extension. */
    CHECK(retrak_output_name("SONG", NULL, 0) == 8);
    /* The dot in the folder name must not be taken for the start of an extension. The returned
       name belongs to the caller, who gives it back with retrak_free. */
    name = retrak_output_name_alloc("a.b/SONG.MTM");
    CHECK(name != NULL && strcmp(name, "a.b/SONG.s3m") == 0);
    retrak_free(name);
}

/* NULL for each pointer: a status and a reason, never the end of the program. */
static void check_null_arguments(const char* song_name) {
    static const uint8_t not_a_song[] = {'X', 'M', 'T', 'M'};
    size_t size = 0;
    uint8_t* song = read_file(song_name, &size);
    uint8_t* s3m = (uint8_t*)1;
    size_t s3m_size = 7;
    retrak_piece* pieces = (retrak_piece*)1;
    size_t piece_count = 7;
    char buffer[16];
    retrak_options options;
    retrak_result result;
    Text console;
    CHECK(song != NULL);
    if (song == NULL) {
        return;
    }
    keep_console(&options, &console);
    retrak_result_init(&result);

    /* File conversions without a name. */
    CHECK(retrak_convert_file(NULL, "unused.s3m", &options, &result) == 1);
    CHECK(result.status == 1 && strcmp(result.reason, "no input name") == 0);
    CHECK(strcmp(result.detail, "no input name") == 0);
    /* The console receives the same words as the reason, followed by a newline. */
    CHECK(strcmp(console.bytes, "no input name\n") == 0);
    retrak_result_free(&result);
    CHECK(retrak_convert_file(song_name, NULL, NULL, &result) == 1);
    CHECK(strcmp(result.reason, "no output name") == 0);
    retrak_result_free(&result);
    /* With neither options nor a result there is nowhere to put a message, and the status must
       still come back. */
    CHECK(retrak_convert_file(NULL, NULL, NULL, NULL) == 1);

    /* A memory conversion's name is only for its messages. */
    CHECK(retrak_convert_buffer(NULL, song, size, &s3m, &s3m_size, NULL, &result) == 0);
    CHECK(s3m != NULL && s3m_size == result.output_bytes && s3m_size > 96);
    retrak_free(s3m);
    retrak_result_free(&result);
    CHECK(retrak_convert_buffer(NULL, not_a_song, sizeof not_a_song, &s3m, &s3m_size, NULL,
                                &result) == 1);
    /* In messages a missing name is replaced by "(no name)". */
    CHECK(strcmp(result.reason, "(no name) is not of a known format") == 0);
    retrak_result_free(&result);

    /* No data: empty when its size is 0, a failure otherwise. */
    CHECK(retrak_convert_buffer("empty.mtm", NULL, 0, &s3m, &s3m_size, NULL, &result) == 1);
    CHECK(strcmp(result.reason, "empty.mtm is not of a known format") == 0);
    CHECK(s3m == NULL && s3m_size == 0 && result.input_bytes == 0);
    retrak_result_free(&result);
    /* The size is above 0 here, so a NULL pointer means lost data. That gives another reason than
       the empty input above, which is merely of no known format. */
    CHECK(retrak_convert_buffer("lost.mtm", NULL, size, &s3m, &s3m_size, NULL, &result) == 1);
    CHECK(strcmp(result.reason, "no input data") == 0);
    retrak_result_free(&result);
    CHECK(retrak_convert_head("lost.mtm", NULL, size, size, &s3m, &s3m_size, &pieces, &piece_count,
                              NULL, &result) == 1);
    CHECK(strcmp(result.reason, "no input data") == 0);
    CHECK(s3m == NULL && s3m_size == 0 && pieces == NULL && piece_count == 0);
    retrak_result_free(&result);
    CHECK(retrak_convert_head(NULL, NULL, 0, 0, &s3m, &s3m_size, &pieces, &piece_count, NULL,
                              &result) == 1);
    CHECK(strcmp(result.reason, "(no name) is not of a known format") == 0);
    retrak_result_free(&result);

    /* Nowhere to put the output: each pointer in turn. */
    CHECK(retrak_convert_buffer("a.mtm", song, size, NULL, &s3m_size, NULL, &result) == 1);
    CHECK(strcmp(result.reason, "no place for the output") == 0 && s3m_size == 0);
    retrak_result_free(&result);
    CHECK(retrak_convert_buffer("a.mtm", song, size, &s3m, NULL, NULL, &result) == 1);
    CHECK(strcmp(result.reason, "no place for the output") == 0 && s3m == NULL);
    retrak_result_free(&result);
    CHECK(retrak_convert_buffer(NULL, NULL, 0, NULL, NULL, NULL, NULL) == 1);
    {
        int which;
        /* Each turn withholds one of the four output pointers and supplies the other three, so no
           single one can go unchecked. */
        for (which = 0; which < 4; ++which) {
            CHECK(retrak_convert_head("a.mtm", song, size, size, which == 0 ? NULL : &s3m,
                                      which == 1 ? NULL : &s3m_size, which == 2 ? NULL : &pieces,
                                      which == 3 ? NULL : &piece_count, NULL, &result) == 1);
            CHECK(strcmp(result.reason, "no place for the output") == 0);
            retrak_result_free(&result);
        }
    }

    /* Output names. */
    memset(buffer, 'x', sizeof buffer);
    /* The buffer was filled with x, so the zero in its first byte must come from this call: a NULL
       name yields an empty string and length 0. */
    CHECK(retrak_output_name(NULL, buffer, sizeof buffer) == 0 && buffer[0] == 0);
    CHECK(retrak_output_name(NULL, NULL, 0) == 0);
    /* A NULL buffer is not written to even when its stated size is above 0; the length of
       "a/b.s3m" is returned all the same. */
    CHECK(retrak_output_name("a/b.mtm", NULL, sizeof buffer) == 7);
    CHECK(retrak_output_name_alloc(NULL) == NULL);

    /* The rest that take a pointer. */
    retrak_options_init(NULL);
    /* These calls have nothing to compare. Returning from them at all is the test. */
    retrak_result_init(NULL);
    retrak_result_free(NULL);
    retrak_console_stdout(NULL, NULL, 0);
    free(song);
}

#if defined(__linux__) && !defined(RETRAK_TEST_SANITIZED)
/* The bytes of address space this process has mapped now. */
static rlim_t mapped_bytes(void) {
    /* Stays 0 when the file cannot be opened or read, and the function then returns 0. The first
       number in statm is the total program size in pages, so 1000 pages of 4096 bytes give
       4,096,000. */
    unsigned long pages = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (statm != NULL) {
        if (fscanf(statm, "%lu", &pages) != 1) {
            pages = 0;
        }
        fclose(statm);
    }
    return (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE);
}

/* Memory running out, in a child under a lowered address-space limit: a name too long to copy
 * (every call copies it before converting), and a song whose output cannot be had. */
static void check_allocation_failures(const char* song_name) {
    /* 64 MiB, chosen against the 24 MiB of headroom below: a single copy of the name already
       exceeds it. */
    const size_t long_name_size = 64u << 20;
    size_t size = 0;
    /* The song and the name are allocated before the limit is lowered, so they count as already
       mapped and do not use up the headroom. */
    uint8_t* song = read_file(song_name, &size);
    char* long_name = (char*)malloc(long_name_size + 1);
    pid_t child;
    int status = 0;
    /* Fork copies whatever stdio still holds in its buffers; emptying them first keeps the same
       text from being written by both processes. */
    fflush(stdout);
    fflush(stderr);
    /* The limit applies to the process that sets it, so a child takes it on and the parent can go
       on allocating normally. */
    child = fork();
    if (child == 0) {
        struct rlimit limit;
        uint8_t* s3m = (uint8_t*)1;
        size_t s3m_size = 7;
        char buffer[16];
        retrak_result result;
        retrak_result_init(&result);
        /* The last byte changed below is at 66 + 25 = 91, so the song needs at least 92 bytes.
           Exit status 3 marks a setup that failed, as opposed to 1 for failed checks. */
        if (song == NULL || long_name == NULL || size < 92) {
            _exit(3);
        }
        memset(long_name, 'a', long_name_size);
        /* Five bytes, as the closing zero is copied too: it lands in the extra byte allocated
           beyond the 64 MiB. */
        memcpy(long_name + long_name_size - 4, ".mtm", 5);
        /* The first sample declared 240 MiB long: its bytes past the input read as zero, and
         * the output holding them cannot be allocated. */
        song[66 + 22] = 0;
        song[66 + 23] = 0;
        song[66 + 24] = 0;
        /* The length is stored with its lowest byte first, so 00 00 00 0F reads as 0x0F000000 =
           251,658,240 bytes. */
        song[66 + 25] = 0x0F;
        /* The 24 MiB above the present use leave room for small allocations such as the messages,
           but neither for the 64 MiB name nor for the 240 MiB output. */
        limit.rlim_cur = limit.rlim_max = mapped_bytes() + (24u << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(3);
        }

        CHECK(retrak_convert_file(long_name, "x.s3m", NULL, &result) == 1);
        CHECK(strcmp(result.reason, "Error allocating memory.") == 0);
        retrak_result_free(&result);
        CHECK(retrak_convert_buffer(long_name, song, size, &s3m, &s3m_size, NULL, &result) == 1);
        CHECK(strcmp(result.reason, "Error allocating memory.") == 0);
        CHECK(s3m == NULL && s3m_size == 0);
        retrak_result_free(&result);
        {
            retrak_piece* pieces = (retrak_piece*)1;
            size_t piece_count = 7;
            CHECK(retrak_convert_head(long_name, song, size, size, &s3m, &s3m_size, &pieces,
                                      &piece_count, NULL, &result) == 1);
            CHECK(strcmp(result.reason, "Error allocating memory.") == 0);
            CHECK(s3m == NULL && pieces == NULL && piece_count == 0);
            retrak_result_free(&result);
        }
        /* The short name can be copied, so this call gets past the step where the ones above
           failed and runs out of memory at the output instead. */
        CHECK(retrak_convert_buffer("huge.mtm", song, size, &s3m, &s3m_size, NULL, &result) == 1);
        CHECK(strncmp(result.reason, "Error allocating", 16) == 0);
        CHECK(s3m == NULL && s3m_size == 0 && result.output_bytes == 0);
        retrak_result_free(&result);
        CHECK(retrak_output_name_alloc(long_name) == NULL);
        /* Length 0 with an emptied buffer is how this function reports that it had no memory, the
           same answer as for a NULL name. */
        CHECK(retrak_output_name(long_name, buffer, sizeof buffer) == 0 && buffer[0] == 0);
        fflush(stderr);
        /* _exit leaves without flushing stdio or running the exit handlers inherited from the
           parent, hence the fflush before it. The status is 0 only if this process's count is
           still zero. */
        _exit(failures == 0 ? 0 : 1);
    }
    CHECK(child > 0);
    if (child > 0) {
        CHECK(waitpid(child, &status, 0) == child);
        /* Both halves are needed: a child killed by a signal did not exit normally and must count
           as a failure too. */
        CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    free(long_name);
    free(song);
}
#else
/* Takes the same parameter as the Linux version, so main can call it without a condition of its
   own. */
static void check_allocation_failures(const char* song_name) {
    (void)song_name;
    /* The skip is announced but leaves the failure count alone, so the program can still exit with
       0. */
    printf(
        "SKIPPED the allocation failures: they need Linux's address-space limit, without a "
        "sanitizer's mappings\n");
}
#endif

/* Exit status 2 means wrong arguments, 1 failed checks and 0 success. The files are not
   interchangeable: check_conversions expects the title and counts of one particular song, and
   check_changes expects two pattern-loop cells, the first at row 10. The folder must exist and be
   writable, as a converted file is put there. */
int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s SONG.MTM FOLDER PATTERN-LOOP.MTM\n", argv[0]);
        return 2;
    }
    check_version();
    check_conversions(argv[1], argv[2]);
    check_failures(argv[2]);
    check_short_records();
    check_output_name();
    check_changes(argv[3]);
    check_null_arguments(argv[1]);
    check_allocation_failures(argv[1]);
    /* Like free, this must accept NULL; the call has no result to check. */
    retrak_free(NULL);
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("The C interface: every check passed (library %s)\n", retrak_version());
    return 0;
}
