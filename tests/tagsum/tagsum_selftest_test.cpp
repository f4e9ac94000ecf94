// The known-answer self-test in process, over the hashing module's allocator
// hook: its own table passes, and a copy with any byte of any result, a
// message or a key changed fails; every run, and every allocation failure on
// the way, leaves nothing allocated.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tagsum_selftest.h"
#include "tagsum_test_hooks.h"

namespace {

using tagsum_selftest::selftest_vector;

std::vector<selftest_vector> table_copy() {
    const auto known = tagsum_selftest::known_answers();
    return {known.begin(), known.end()};
}

TEST(TagsumSelfTest, TheKnownAnswersPassAndLeaveNothing) {
    ASSERT_EQ(tagsum_selftest::known_answers().size(), 6U);
    EXPECT_EQ(selftest(), 0);
    EXPECT_EQ(qvx_tagsum_test_live_allocations(), 0);
    EXPECT_EQ(qvx_tagsum_test_stray_releases(), 0U);
}

TEST(TagsumSelfTest, AnyWrongResultByteFails) {
    const std::vector<selftest_vector> known = table_copy();
    for (std::size_t entry = 0; entry < known.size(); ++entry) {
        for (std::size_t byte = 0; byte < known[entry].expected.size(); ++byte) {
            SCOPED_TRACE(testing::Message() << "case " << entry << ", result byte " << byte);
            std::vector<selftest_vector> corrupted = known;
            corrupted[entry].expected[byte] ^= 0x80;
            EXPECT_EQ(tagsum_selftest::selftest(corrupted), -1);
            EXPECT_EQ(qvx_tagsum_test_live_allocations(), 0);
        }
    }
}

// The same results under another message or key: the test feeds both.
TEST(TagsumSelfTest, AChangedMessageOrKeyFails) {
    const std::vector<selftest_vector> known = table_copy();
    for (std::size_t entry = 0; entry < known.size(); ++entry) {
        SCOPED_TRACE(testing::Message() << "case " << entry);
        std::string data = known[entry].data;
        data.back() ^= 1;
        std::string key = known[entry].key;
        key.front() ^= 1;
        std::vector<selftest_vector> corrupted = known;
        corrupted[entry].data = data.c_str();
        EXPECT_EQ(tagsum_selftest::selftest(corrupted), -1) << "message";
        corrupted[entry] = known[entry];
        corrupted[entry].key = key.c_str();
        EXPECT_EQ(tagsum_selftest::selftest(corrupted), -1) << "key";
        EXPECT_EQ(qvx_tagsum_test_live_allocations(), 0);
    }
}

TEST(TagsumSelfTest, EachAllocationThatFailsFailsIt) {
    const unsigned long before = qvx_tagsum_test_allocations();
    ASSERT_EQ(selftest(), 0);
    const unsigned long allocations = qvx_tagsum_test_allocations() - before;
    // A context and the outer hash per case, and the key hash of the two
    // cases with a 131-byte key.
    EXPECT_EQ(allocations, 14U);
    for (unsigned long nth = 1; nth <= allocations; ++nth) {
        SCOPED_TRACE(testing::Message() << "allocation " << nth);
        const unsigned long fired = qvx_tagsum_test_failed_allocations();
        qvx_tagsum_test_fail_allocation(nth);
        EXPECT_EQ(selftest(), -1);
        qvx_tagsum_test_fail_allocation(0);
        EXPECT_EQ(qvx_tagsum_test_failed_allocations() - fired, 1U);
        EXPECT_EQ(qvx_tagsum_test_live_allocations(), 0);
    }
}

}  // namespace
