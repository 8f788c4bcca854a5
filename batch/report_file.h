// The report's file: written into a new temporary file beside its name and renamed over it
// when complete, so an interrupted or failed run leaves the earlier report as it was. A name
// that is not a plain file (a device, a pipe) is written where it is.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

struct ReportFile {
    std::filesystem::path target;     // the name, after symbolic links
    std::filesystem::path temporary;  // empty when written in place
    FILE* file = nullptr;
};

// False, with errno set, when neither the temporary file nor the name can be opened.
bool open_report_file(const std::string& name, ReportFile& report);

// Closes the report and puts it in place; false when any write, the close or the rename
// fails (the temporary file is then removed).
bool finish_report_file(ReportFile& report);
