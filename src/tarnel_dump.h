// The dump as the pass drives it: the rows, carets and colour of tarnel's
// annotated hex dump, fed by the scanner. One run at a time, from dump_begin
// to dump_end_output; the row and offset go on from one input to the next.
#pragma once

#include <cstdio>
#include <optional>

#include "tarnel_pass.h"
#include "tarnel_scan.h"

namespace tarnel {

// Forgets everything of an earlier run.
void dump_begin(const pass_options& options, std::FILE* output, std::FILE* diagnostics);

// One input through the scanner into the dump, its last row written.
scan_end dump_input(byte_source& source, const scan_switches& switches, bool byte_at_a_time);

// Writes what is held and flushes; the error number of the first write that
// failed, or nothing when all of the dump went out.
std::optional<int> dump_end_output();

}  // namespace tarnel
