// The whole conversion of the loaded input: the MTM reading steps and the S3M writing steps
// interleaved, the output written once from front to back.
#pragma once

struct ConverterState;

void convert_mtm(ConverterState& state);
