// The dump layout and the scanner's reports, each case compared byte for byte
// with what a user sees.
#include "dump_cases.h"
#include "dump_model.h"

namespace tarnel_test {
namespace {

class DumpTest : public testing::TestWithParam<Case> {};

TEST_P(DumpTest, OutputMatches) { expect_run(TARNEL_PROGRAM, GetParam()); }

INSTANTIATE_TEST_SUITE_P(TarnelDump, DumpTest, testing::ValuesIn(dump_cases), case_name);

// The dump goes out in chunks of 32 KiB; a dump several chunks long, with
// reports and event marks all through it, must read back as the input, with
// every report in place, across every chunk boundary.
TEST(TarnelDump, DumpLongerThanOneOutputChunk) {
    // Each element gives ten event marks and three errors: the escape \q,
    // the odd hex digit count and the %.
    const std::string element = "(4:item\"a\\qb\"#616#|YWJj|tok%)\n";
    constexpr std::size_t copies = 200;
    std::string input;
    for (std::size_t i = 0; i < copies; ++i) input += element;
    const qvx_test::RunResult result = qvx_test::run_program(TARNEL_PROGRAM, {"--verbose"}, input);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_GT(result.out.size(), 3 * 32 * 1024);
    const qvx_test::DumpReading reading = qvx_test::read_dump(result.out, {.events = true});
    ASSERT_EQ(reading.fault, nullptr) << reading.fault << " in \"" << reading.fault_line << "\"";
    EXPECT_EQ(reading.bytes, input);
    EXPECT_EQ(reading.errors, 3 * copies);
    EXPECT_EQ(reading.events, 10 * copies);
}

}  // namespace
}  // namespace tarnel_test
