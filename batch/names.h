// File names as the batch reads and makes them; nothing here looks at the disk.
#pragma once

#include <filesystem>
#include <string>

// A path as the core's file calls take it, and back. On Windows that is the ANSI code page,
// the encoding retrak.exe gets its file names in; elsewhere the bytes as they are.
std::string text_of(const std::filesystem::path& path);
std::filesystem::path path_of(const std::string& text);

// False for a name the core cannot open by text_of: on Windows, one with characters outside the
// ANSI code page.
bool has_text(const std::filesystem::path& path);

// The name with every ASCII letter in lower case: how a case-blind file system compares names.
// Other letters are left alone, so such names are only told apart as the system would when
// they differ in ASCII letters.
std::string fold_case(const std::string& name);

// A file the walk of a folder takes: named *.mtm, in any letter case.
bool is_song_name(const std::string& file_name);

// Where the conversion of input goes. Without an output folder, beside the input, named as
// retrak names it; with one, under it, in the folders that relative_input (the input's path
// below its PATH argument) has. With names_full the file name is cut at its last dot rather
// than its first (song.v2.mtm gives song.v2.s3m).
std::string output_name_in(const std::string& input, const std::string& relative_input,
                           const std::string& output_folder, bool names_full = false);

// The name with its extension (from the last dot of the file-name part on, a leading dot not
// counted) replaced by ".s3m".
std::string output_name_full(const std::string& input);

// Whether a file or folder name matches a pattern as a shell matches one: * any run of
// characters, ? any one, [abc], [a-z] and [!a-z] one of a set (or not), \ the next character
// itself. Letter case counts.
bool glob_match(const std::string& pattern, const std::string& name);

// The name a PATH argument stands under, for keeping it below an output folder: its last
// component ("music/d1/" gives "d1"), the folder's own name for "." or "..", empty for the root.
std::filesystem::path path_name_of(const std::filesystem::path& path);

// The name for a line the batch prints: as it is, or, when it holds a control character (a
// line end, a tab, an escape), quoted as ls shows it and a shell reads it back:
// 'a'$'\n''b.mtm'. A name can then neither break a line nor move the cursor.
std::string shown_name(const std::string& name);

// Text for such a line that names may be part of: every run of control characters in it
// written as $'...' escapes, the rest as it is.
std::string shown_text(const std::string& text);

// The name with the case of every ASCII letter swapped: a second name for the same file on a
// case-blind file system, a different one elsewhere.
std::string swap_case(const std::string& name);
