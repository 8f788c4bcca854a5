// The report: one record per input, as JSON Lines or as CSV.
#pragma once

#include <string>

#include "arguments.h"
#include "song.h"

const char* outcome_name(Outcome outcome);

// What the report begins with: CSV's header line; nothing for JSON Lines.
std::string report_header(ReportFormat format);

// One song's record, line end included. Every record has input, output, outcome, reason,
// input_bytes, output_bytes, shrunk_samples (the numbers, from 1, of the shrunk samples:
// a JSON array, or the numbers separated by spaces in CSV) and truncated (the bytes the input
// lacks, 0 for a whole file).
std::string report_record(ReportFormat format, const Song& song);
