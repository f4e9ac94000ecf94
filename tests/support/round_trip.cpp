// The round trips of tarnel's conversion, through its in-process entry and
// the dump's, both over memory streams.
#include "round_trip.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "tarnel_format.h"
#include "tarnel_pass.h"

namespace qvx_test {
namespace {

constexpr std::array<std::size_t, 5> widths = {0, 1, 16, 40, 72};

// A stream that reads `input`; fmemopen may refuse an empty buffer, and an
// empty temporary file is the same input.
std::FILE* open_input(std::string_view input) {
    if (input.empty()) return std::tmpfile();
    return fmemopen(const_cast<char*>(input.data()), input.size(), "rb");
}

// A memory stream whose contents are taken once it is closed.
struct Written {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&data, &size);

    std::string take() {
        if (stream == nullptr) return {};
        std::fclose(stream);
        std::string text(data, size);
        std::free(data);
        return text;
    }
};

tarnel::convert_options canonical_options() {
    tarnel::convert_options options;
    options.format = tarnel::output_format::canonical;
    return options;
}

std::optional<std::string> strict_dump_fault(const RoundTripInput& input) {
    std::FILE* in = open_input(input.bytes);
    Written out;
    Written err;
    if (in == nullptr || out.stream == nullptr || err.stream == nullptr) {
        return "cannot open the dump's streams";
    }
    tarnel::pass_options options;
    options.strict = true;
    options.assume_hex = input.assume_hex;
    const int status = tarnel::run_pass(in, out.stream, err.stream, options);
    const std::uint64_t errors = tarnel::syntax_errors_reported();
    std::fclose(in);
    out.take();
    err.take();
    if (status != 0 || errors != 0) return "the strict dump reports an input the converter accepts";
    return std::nullopt;
}

// What `text` in `format` reads back to must be `canonical`, accepted.
std::optional<std::string> reads_back_fault(const std::string& text, const std::string& canonical,
                                            const std::string& what) {
    const Conversion back = convert_in_memory(text, canonical_options());
    if (back.status != 0) return what + " is not read back: " + back.err;
    if (back.out != canonical) return what + " reads back to other canonical text";
    return std::nullopt;
}

// No line ends in white space and every expression ends a line; transport
// lines hold at most `width` characters.
std::optional<std::string> layout_fault(const std::string& text, tarnel::output_format format,
                                        std::size_t width, const std::string& what) {
    if (text.find(" \n") != std::string::npos) return what + " has a line ending in a space";
    if (!text.empty() && text.back() != '\n') return what + " does not end in a newline";
    if (format != tarnel::output_format::transport || width == 0) return std::nullopt;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        if (end - start > width) return what + " has a line longer than the width";
        start = end + 1;
    }
    return std::nullopt;
}

// The streaming writers make what the writers of a whole expression make:
// the text, the diagnostics and the status.
std::optional<std::string> streaming_fault(std::string_view input, tarnel::convert_options options,
                                           const Conversion& streamed, const std::string& what) {
    options.build_first = true;
    const Conversion built = convert_in_memory(input, options);
    if (built.out != streamed.out) return what + " streamed differs from it built first";
    if (built.err != streamed.err || built.status != streamed.status)
        return what + " streamed reports otherwise than built first";
    return std::nullopt;
}

}  // namespace

Conversion convert_in_memory(std::string_view input, const tarnel::convert_options& options) {
    Conversion result;
    std::FILE* in = open_input(input);
    Written out;
    Written err;
    if (in == nullptr || out.stream == nullptr || err.stream == nullptr) {
        result.err = "cannot open the conversion's streams";
        return result;
    }
    const tarnel::convert_stream inputs[] = {{in, "standard input"}};
    result.status = tarnel::run_conversion(options, inputs, out.stream, err.stream);
    result.unlike_dump = tarnel::conversion_readings_unlike_dump();
    std::fclose(in);
    result.out = out.take();
    result.err = err.take();
    return result;
}

std::optional<std::string> round_trip_fault(const RoundTripInput& input) {
    tarnel::convert_options options = canonical_options();
    options.assume_hex = input.assume_hex;
    options.byte_at_a_time = input.byte_at_a_time;
    const Conversion canonical = convert_in_memory(input.bytes, options);
    if (canonical.status == 1) return "the conversion failed: " + canonical.err;
    if (auto fault = streaming_fault(input.bytes, options, canonical, "canonical text")) return fault;
    tarnel::convert_options hash_options = options;
    hash_options.hash = true;
    if (auto fault = streaming_fault(input.bytes, hash_options, convert_in_memory(input.bytes, hash_options),
                                     "the hash lines"))
        return fault;
    // Whatever was written before an error is itself canonical text.
    if (auto fault = reads_back_fault(canonical.out, canonical.out, "canonical output")) return fault;
    if (canonical.status != 0) return std::nullopt;
    if (!canonical.err.empty()) return "an accepted input gives diagnostics: " + canonical.err;

    // Every other format, at each width, reads back to the canonical text.
    for (const auto& [name, format] : tarnel::format_names) {
        if (format == tarnel::output_format::canonical) continue;
        for (const std::size_t width : widths) {
            options.format = format;
            options.width = width;
            const Conversion text = convert_in_memory(input.bytes, options);
            const std::string what = std::string(name) + " text at width " + std::to_string(width);
            if (text.status != 0) return what + " failed: " + text.err;
            if (auto fault = streaming_fault(input.bytes, options, text, what)) return fault;
            if (auto fault = layout_fault(text.out, format, width, what)) return fault;
            if (auto fault = reads_back_fault(text.out, canonical.out, what)) return fault;
        }
    }
    // Hex-dump text says nothing of the bytes it stands for, so only raw
    // input is judged, and only when the converter read it all as the dump
    // reads it: not the empty string, transport data or a byte kept after
    // a joined line break.
    if (input.assume_hex || canonical.unlike_dump.any()) return std::nullopt;
    return strict_dump_fault(input);
}

}  // namespace qvx_test
