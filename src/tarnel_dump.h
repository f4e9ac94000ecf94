// The dump as the pass drives it: the rows, carets and colour of tarnel's
// annotated hex dump, fed by the scanner. One run at a time, from dump_begin
// to dump_end_output; the row and offset go on from one input to the next.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "tarnel_pass_options.h"
#include "tarnel_scan.h"

namespace tarnel {

// Forgets everything of an earlier run. The output writer is begun apart
// (begin_output), by whoever runs the dump.
void dump_begin(const pass_options& options);

// One input through the scanner into the dump, its last row written.
scan_end dump_input(byte_source& source, const scan_switches& switches, bool byte_at_a_time);

// A report of another reader: "tarnel: `NAME' at offset OFF: MESSAGE", OFF
// in the dump's offset form, then, unless `row` is empty, the row as the
// dump draws it (`row` holds the row's bytes up to and including the one at
// `offset`) and a caret line with an error's carets under that byte. All on
// the diagnostics, after what the dump holds for the output.
void write_error_report(std::string_view name, std::uint64_t offset, std::string_view message,
                        std::span<const unsigned char> row);

// Syntax errors reported since dump_begin.
std::uint64_t dump_syntax_errors();

}  // namespace tarnel
