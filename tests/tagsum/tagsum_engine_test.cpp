// tagsum's file engine in process: results in operand order and the same for
// every number of jobs, the first refused delivery ends the run (and reading
// stops), failures arrive as results in their place, and a thread or a
// buffer that cannot be had changes nothing but the speed. Built with the
// hashing module's allocator hooks, so nothing may be left allocated.
#include "tagsum_engine.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <new>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "digest_helpers.h"
#include "fifo_writer.h"
#include "run_program.h"
#include "tagsum_operands.h"
#include "tagsum_test_hooks.h"

namespace {

using tagsum_engine::failure;
using tagsum_engine::result;

// An operand as the tests write it; the source below hands them to the
// engine one at a time.
struct operand {
    const char* name;
    bool from_stdin;
};

const std::string key = "engine key";

// HMAC-SHA-256 under "engine key" of message_pattern(n), from Python's
// hmac.new(b"engine key", bytes(i % 251 for i in range(n)), hashlib.sha256).
const std::string hmac_0 = "112e3cccf74d9ab2eed8111754fb528817de27e947ba07ce274414f9089a5239";
const std::string hmac_1 = "89e7d4bc4e11fd2cbdfdd983d3428bf53ccb242093f7b950cc00d71bbb9d86cb";
const std::string hmac_64 = "2df70c1750a507b07b61ba06c53496823a5d2581978ca6715b1fc829d3f59b54";
const std::string hmac_700000 = "c3bc8a25658ae7c409ba8bac4c461aa898ace2a05aed0f42f8f5e3967f5f8a3e";
const std::string hmac_3m = "2b0b2030afb353f0e8583b137ad7f0918e526bcee6017f3c92682be2cac47cab";  // 3 MiB + 5
// b"through a fifo\n" * 5000
const std::string hmac_fifo = "6dc052bbbd51704f4486330829ade16a56e45beaf705f5bfcdde6aa247d4053f";
constexpr std::size_t three_mib = 3 * 1024 * 1024 + 5;
// Past the 8 MiB an input is read inline before the reader thread starts.
const std::string hmac_9m = "3caacb593e69502b2356b5eea00cf1fdb86deeda6d82ab2314a1ab7054532851";  // 9 MiB + 7
constexpr std::size_t nine_mib = 9 * 1024 * 1024 + 7;
const std::string fifo_line = "through a fifo\n";
constexpr int fifo_lines = 5000;

struct delivered {
    std::size_t index;
    failure what;
    int error_number;
    std::string hex;
};

struct collector {
    std::vector<delivered> results;
    std::size_t accept = ~std::size_t{0};  // deliveries accepted before refusing one
    bool stop_at_failure = true;
    std::size_t most_descriptors = 0;
    bool count_descriptors = true;  // off where the count's own descriptor would take one the run needs
};

// 0 when the count cannot look (a test has lowered the descriptor limit).
std::size_t open_descriptors() {
    std::size_t count = 0;
    std::error_code no_room;
    for (std::filesystem::directory_iterator entry("/proc/self/fd", no_room), end; !no_room && entry != end;
         entry.increment(no_room))
        ++count;
    return count;
}

// Runs `body` on a thread of its own and waits for it at most `seconds`. A
// body still running then ends the whole test program with a failure at
// once: the thread cannot be left behind while it uses the test's data,
// and waiting on for it (as a std::async future's destructor would) hangs
// the test instead of failing it.
template <typename Body>
void within(double seconds, const char* what, Body body) {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    std::thread runner([&] {
        body();
        const std::lock_guard held(lock);
        done = true;
        ended.notify_one();
    });
    std::unique_lock held(lock);
    if (!ended.wait_for(held, std::chrono::duration<double>(seconds), [&done] { return done; })) {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        std::fprintf(stderr, "FAILED: %s.%s: %s did not end within %g s\n", test != nullptr ? test->test_suite_name() : "?",
                     test != nullptr ? test->name() : "?", what, seconds);
        std::_Exit(EXIT_FAILURE);
    }
    held.unlock();
    runner.join();
}

unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : 1;
}

// Pins the test to the first CPU it may use while it lives, so the engine
// sees one CPU, and gives the test back the CPUs it had, whatever fails.
class one_cpu_pin {
public:
    one_cpu_pin() {
        CPU_ZERO(&saved_);
        if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
        int first_cpu = 0;
        while (!CPU_ISSET(first_cpu, &saved_)) ++first_cpu;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first_cpu, &one);
        pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~one_cpu_pin() {
        if (pinned_) ::sched_setaffinity(0, sizeof saved_, &saved_);
    }
    one_cpu_pin(const one_cpu_pin&) = delete;
    one_cpu_pin& operator=(const one_cpu_pin&) = delete;
    bool pinned() const { return pinned_; }

private:
    cpu_set_t saved_;
    bool pinned_ = false;
};

struct engine_run {
    std::span<const operand> operands;
    std::size_t next = 0;
    collector& into;
    // Called, when set, before each operand is handed over, with its index.
    std::function<void(std::size_t)> before_pull{};
};

tagsum_engine::pull next_operand(void* context, bool, tagsum_engine::operand& out) {
    auto& run = *static_cast<engine_run*>(context);
    if (run.next == run.operands.size()) return tagsum_engine::pull::end;
    if (run.before_pull) run.before_pull(run.next);
    const operand& given = run.operands[run.next++];
    out = {};
    out.kind = given.from_stdin ? tagsum_engine::operand_kind::standard_input : tagsum_engine::operand_kind::file;
    out.name = given.name;
    return tagsum_engine::pull::operand;
}

bool collect(void* context, const result& outcome) {
    auto& into = static_cast<engine_run*>(context)->into;
    into.results.push_back({outcome.index, outcome.what, outcome.error_number,
                            outcome.what == failure::none ? tagsum_test::to_hex(outcome.tag) : ""});
    if (into.count_descriptors) into.most_descriptors = std::max(into.most_descriptors, open_descriptors());
    if (outcome.what != failure::none && into.stop_at_failure) return false;
    return into.results.size() <= into.accept;
}

// Seconds a run of the engine may take: every run of these tests ends within
// one or two, and one that does not is a hang.
double engine_run_limit() { return 10.0 * qvx_test::time_scale(); }

// The run on a thread of its own, inside its time limit.
bool run_engine(std::span<const operand> operands, unsigned jobs, collector& into,
                std::function<void(std::size_t)> before_pull = {}) {
    const tagsum_engine::settings run{reinterpret_cast<const std::uint8_t*>(key.data()), key.size(), jobs};
    engine_run pulled{operands, 0, into, std::move(before_pull)};
    bool all_delivered = false;
    within(engine_run_limit(), "the engine's run",
           [&] { all_delivered = tagsum_engine::hash_all(run, {&pulled, next_operand, collect, nullptr, nullptr}); });
    return all_delivered;
}

// The inputs of one test, in a scratch directory.
struct Inputs {
    qvx_test::TempDir dir;
    std::string empty = dir.write("empty", "");
    std::string one = write_pattern("one", 1);
    std::string sixty_four = write_pattern("sixty-four", 64);
    std::string medium = write_pattern("medium", 700000);
    std::string large = write_pattern("large", three_mib);
    std::string huge = write_pattern("huge", nine_mib);
    std::string missing = dir.path() + "/missing";
    std::string directory = make_directory();

    std::string write_pattern(const std::string& name, std::size_t n) const {
        const auto data = tagsum_test::message_pattern(n);
        return dir.write(name, std::string(data.begin(), data.end()));
    }
    std::string make_directory() const {
        const std::string path = dir.path() + "/sub";
        std::filesystem::create_directory(path);
        return path;
    }
};

// The inputs' FIFO, filled with `fifo_lines` copies of `fifo_line` once it is opened.
struct Fifo : qvx_test::FifoWriter {
    explicit Fifo(const Inputs& inputs) : FifoWriter(inputs.dir.path() + "/fifo", fifo_content()) {}
    static std::string fifo_content() {
        std::string all;
        for (int i = 0; i < fifo_lines; ++i) all += fifo_line;
        return all;
    }
};

constexpr std::array<unsigned, 5> job_counts = {1, 2, 3, 64, 0};

TEST(TagsumEngine, SameResultsInOperandOrderForEveryNumberOfJobs) {
    const Inputs inputs;
    for (unsigned jobs : job_counts) {
        SCOPED_TRACE(testing::Message() << "jobs " << jobs);
        const Fifo fifo(inputs);
        const std::vector<operand> operands = {
            {inputs.large.c_str(), false}, {inputs.empty.c_str(), false},  {inputs.one.c_str(), false},
            {fifo.path.c_str(), false},    {inputs.sixty_four.c_str(), false}, {inputs.medium.c_str(), false},
            {inputs.large.c_str(), false}, {inputs.one.c_str(), false},    {inputs.huge.c_str(), false},
            {inputs.huge.c_str(), false},
        };
        const std::vector<std::string> expected = {hmac_3m, hmac_0,      hmac_1,  hmac_fifo, hmac_64,
                                                   hmac_700000, hmac_3m, hmac_1, hmac_9m,   hmac_9m};
        collector got;
        EXPECT_TRUE(run_engine(operands, jobs, got));
        ASSERT_EQ(got.results.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(got.results[i].index, i);
            EXPECT_EQ(got.results[i].what, failure::none);
            EXPECT_EQ(got.results[i].hex, expected[i]) << "operand " << i;
        }
        EXPECT_EQ(qvx_tagsum_test_live_allocations(), 0);
    }
}

// Files that end exactly where a read of a power of two bytes ends, or one
// byte past it, up to a few MiB: a read that fills its buffer to the end of
// the file is not the end, and a file handed on between threads at such a
// point is finished by the next one. Each size comes twice, beside a
// different neighbour, so that files of unequal lengths are hashed in pairs.
// On one CPU too, where the calling thread alone reads larger pieces.
TEST(TagsumEngine, FilesEndingWhereAReadEnds) {
    const Inputs inputs;
    struct sized {
        std::size_t bytes;
        std::string hmac;  // from Python's hmac, as above
    };
    const std::vector<sized> sizes = {
        {32768, "86ac5f8ea6f86f2ac5cdfe02703eda547e65cb7d0856d7f4befbcde96f15a34a"},
        {32769, "89892a0a1291165c9a349537eb9bbaaca30ab4f6974998b962c59978aeacdf4e"},
        {131072, "679c06e60a3c4ef71de97b88c439edcfe104427221acdcd66b83819193c25d47"},
        {1048576, "39546e39bd5ae817257716841f7370f81c3a46c2dd31fd7df6fc9726d08607b0"},
        {1048577, "bf852a7c50c539d468a996a2a1bd25587fe622b3272f629b1f74fba2604ecb70"},
        {2097152, "49fa2b7d39d5744ee7bc6268fcf50adf1e7c2c3c194d522c434f5e9da7356fdf"},
    };
    std::vector<std::string> names;
    for (const sized& each : sizes)
        names.push_back(inputs.write_pattern("size-" + std::to_string(each.bytes), each.bytes));
    std::vector<operand> operands;
    std::vector<std::string> expected;
    for (std::size_t round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const std::size_t at = round == 0 ? i : sizes.size() - 1 - i;
            operands.push_back({names[at].c_str(), false});
            expected.push_back(sizes[at].hmac);
        }
    }
    for (const bool on_one_cpu : {false, true}) {
        std::optional<one_cpu_pin> pin;
        if (on_one_cpu) {
            ASSERT_TRUE(pin.emplace().pinned());
        }
        for (unsigned jobs : job_counts) {
            SCOPED_TRACE(testing::Message() << "jobs " << jobs << ", CPUs " << usable_cpus());
            collector got;
            EXPECT_TRUE(run_engine(operands, jobs, got));
            ASSERT_EQ(got.results.size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(got.results[i].what, failure::none) << "operand " << i;
                EXPECT_EQ(got.results[i].hex, expected[i]) << "operand " << i;
            }
        }
    }
}

// Many small files and a few large ones, more than the window of results
// the workers may run ahead: still every one in order.
TEST(TagsumEngine, ManyFilesStayInOrderWithBoundedDescriptors) {
    const Inputs inputs;
    std::vector<operand> operands;
    std::vector<std::string> expected;
    for (int i = 0; i < 3000; ++i) {
        const bool large = i % 1000 == 0;
        operands.push_back({large ? inputs.large.c_str() : (i % 2 != 0 ? inputs.one.c_str() : inputs.empty.c_str()),
                            false});
        expected.push_back(large ? hmac_3m : (i % 2 != 0 ? hmac_1 : hmac_0));
    }
    const std::size_t before = open_descriptors();
    for (unsigned jobs : {3U, 8U}) {
        SCOPED_TRACE(testing::Message() << "jobs " << jobs);
        collector got;
        EXPECT_TRUE(run_engine(operands, jobs, got));
        ASSERT_EQ(got.results.size(), expected.size());
        bool all_right = true;
        for (std::size_t i = 0; i < expected.size(); ++i)
            all_right = all_right && got.results[i].index == i && got.results[i].hex == expected[i];
        EXPECT_TRUE(all_right);
        // One descriptor per file in flight, and the one the count itself opens.
        EXPECT_LE(got.most_descriptors, before + jobs + 1);
    }
}

// Lowers the soft descriptor limit while it lives and puts the limit back
// whatever fails, with the descriptors it took.
class descriptor_limit {
public:
    descriptor_limit() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
    ~descriptor_limit() { restore(); }
    descriptor_limit(const descriptor_limit&) = delete;
    descriptor_limit& operator=(const descriptor_limit&) = delete;

    // No descriptor past those now open can be had: the next open fails
    // with EMFILE until one of them is closed. Every free number below the
    // highest one open is taken first, so that any close, and only a
    // close, frees one below the limit. Given `inputs_dir`, it comes down
    // only while a file under it is open, and not at all when one of those
    // closed while the free numbers were taken: the filling would then hold
    // the number that close gave back to the run.
    bool lower_to_what_is_open(const std::string& inputs_dir = {}) {
        int highest = 0;
        std::set<int> inputs_open;
        std::error_code no_room;
        for (std::filesystem::directory_iterator entry("/proc/self/fd", no_room), end; !no_room && entry != end;
             entry.increment(no_room)) {
            const int fd = std::atoi(entry->path().filename().c_str());
            highest = std::max(highest, fd);
            std::error_code unreadable;
            const auto target = std::filesystem::read_symlink(entry->path(), unreadable).string();
            if (!inputs_dir.empty() && target.rfind(inputs_dir + "/", 0) == 0) inputs_open.insert(fd);
        }
        if (!inputs_dir.empty() && inputs_open.empty()) return false;
        for (;;) {
            const int fd = ::dup(0);
            if (fd < 0) return false;
            if (fd > highest) {
                ::close(fd);
                break;
            }
            fillers_.push_back(fd);
            if (inputs_open.count(fd) != 0) {
                restore();
                return false;
            }
        }
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highest + 1);
        lowered_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
        return lowered_;
    }
    bool lowered() const { return lowered_; }

private:
    void restore() {
        ::setrlimit(RLIMIT_NOFILE, &saved_);
        for (int fd : fillers_) ::close(fd);
        fillers_.clear();
        lowered_ = false;
    }

    rlimit saved_{};
    std::vector<int> fillers_;
    bool lowered_ = false;
};

// The limit comes down in the middle of the run, past what planning saw,
// while files of the run are open and the engine is about to open the next
// one: that open finds no descriptor, waits for a file to close, and the
// results are those of the unconstrained run. With nothing of the run open,
// no close can come: the open's EMFILE is the file's result, in its place.
TEST(TagsumEngine, RunningShortOfDescriptorsWaitsForAClose) {
    const Inputs inputs;
    // More operands than the engine pulls ahead: the later pulls come while
    // files are open.
    std::vector<operand> operands;
    for (int i = 0; i < 600; ++i) operands.push_back({i % 50 == 0 ? inputs.large.c_str() : inputs.one.c_str(), false});
    for (unsigned jobs : {3U, 8U, 0U}) {
        SCOPED_TRACE(testing::Message() << "jobs " << jobs);
        collector unconstrained;
        ASSERT_TRUE(run_engine(operands, jobs, unconstrained));
        descriptor_limit limit;
        collector got;
        got.count_descriptors = false;
        EXPECT_TRUE(run_engine(operands, jobs, got, [&](std::size_t index) {
            if (index >= 300 && !limit.lowered()) limit.lower_to_what_is_open(inputs.dir.path());
        }));
        ASSERT_TRUE(limit.lowered()) << "no file of the run was open when the limit was to come down";
        for (std::size_t i = 0; i < got.results.size(); ++i) {
            EXPECT_EQ(got.results[i].what, failure::none) << "file " << i << ": error " << got.results[i].error_number;
            EXPECT_EQ(got.results[i].hex, unconstrained.results[i].hex) << "file " << i;
        }
        EXPECT_EQ(got.results.size(), unconstrained.results.size());
    }
}

// A source with no descriptor to give back, when the engine asks for one.
bool holds_no_descriptor(void*) { return false; }

// The limit comes down before the engine starts its threads, so they start
// and end with no descriptor to spare. A source that cannot give one back,
// or is not asked, changes nothing.
TEST(TagsumEngine, RunningShortOfDescriptorsWithNothingOpenIsTheFilesFailure) {
    const Inputs inputs;
    const std::vector<operand> operands = {{inputs.one.c_str(), false}, {inputs.sixty_four.c_str(), false}};
    for (const auto give_back : {static_cast<bool (*)(void*)>(nullptr), holds_no_descriptor}) {
        for (unsigned jobs : job_counts) {
            SCOPED_TRACE(testing::Message() << "jobs " << jobs << (give_back != nullptr ? ", asked" : ""));
            descriptor_limit limit;
            collector got;
            got.stop_at_failure = false;
            got.count_descriptors = false;
            // On the test's own thread, bounded by the watchdog: no thread
            // starts once the limit is down.
            const tagsum_engine::settings run{reinterpret_cast<const std::uint8_t*>(key.data()), key.size(), jobs};
            engine_run pulled{operands, 0, got, [&](std::size_t index) {
                                  if (index == 0) limit.lower_to_what_is_open();
                              }};
            EXPECT_TRUE(tagsum_engine::hash_all(run, {&pulled, next_operand, collect, nullptr, give_back}));
            ASSERT_EQ(got.results.size(), operands.size());
            for (const delivered& each : got.results) {
                EXPECT_EQ(each.what, failure::cant_open) << "file " << each.index;
                EXPECT_EQ(each.error_number, EMFILE) << "file " << each.index;
            }
        }
    }
}

// The listing source closes a listing as it gives its end and opens the
// next one at the next pull. With no descriptor to be had then, and files
// of the run in flight (a pull without may_block), it says to wait instead
// of calling the listing unopenable; asked again once there is room, it
// goes on as if nothing had happened. Asked with may_block, nothing will
// free one: the listing cannot be opened, in its place.
TEST(TagsumEngine, ListingSourceAListingShortOfDescriptorsWaitsWhileFilesAreInFlight) {
    const Inputs inputs;
    const std::string tag(64, '0');
    std::vector<std::string> listings = {inputs.dir.write("first", tag + "  " + inputs.one + "\n"),
                                         inputs.dir.write("second", tag + "  " + inputs.large + "\n")};
    std::vector<char*> names;
    for (std::string& name : listings) names.push_back(name.data());
    for (const bool may_block : {false, true}) {
        SCOPED_TRACE(may_block ? "may block" : "files in flight");
        tagsum_operands::listing_source source(names.data(), names.size());
        tagsum_engine::operand out;
        ASSERT_EQ(source.next(false, out), tagsum_engine::pull::operand);
        EXPECT_EQ(out.name, inputs.one);
        ASSERT_EQ(source.next(false, out), tagsum_engine::pull::operand);
        EXPECT_EQ(out.kind, tagsum_engine::operand_kind::note);  // the first listing's end
        {
            descriptor_limit limit;
            ASSERT_TRUE(limit.lower_to_what_is_open());
            const tagsum_engine::pull short_of_one = source.next(may_block, out);
            if (!may_block) {
                EXPECT_EQ(short_of_one, tagsum_engine::pull::would_block);
                continue;
            }
            ASSERT_EQ(short_of_one, tagsum_engine::pull::operand);
            EXPECT_EQ(out.kind, tagsum_engine::operand_kind::note);
            EXPECT_EQ(out.note, tagsum_operands::listing_cant_open);
            EXPECT_EQ(out.number, static_cast<std::uint64_t>(EMFILE));
        }
    }
    // Room again: the second listing is read where the wait left off.
    tagsum_operands::listing_source source(names.data(), names.size());
    tagsum_engine::operand out;
    source.next(false, out);
    source.next(false, out);
    {
        descriptor_limit limit;
        ASSERT_TRUE(limit.lower_to_what_is_open());
        ASSERT_EQ(source.next(false, out), tagsum_engine::pull::would_block);
    }
    ASSERT_EQ(source.next(false, out), tagsum_engine::pull::operand);
    EXPECT_EQ(out.name, inputs.large);
}

// Listings read through the listing source, with a descriptor limit
// lowered once the first listing is open: `lower_at` is the operand
// pulled just before it comes down.
struct listing_run {
    tagsum_operands::listing_source& lines;
    descriptor_limit& limit;
    std::size_t lower_at;
    std::size_t pulled = 0;
    std::vector<std::string> results;  // a file's name and tag or failure; a note's number
};

tagsum_engine::pull next_listed(void* context, bool may_block, tagsum_engine::operand& out) {
    auto& run = *static_cast<listing_run*>(context);
    const tagsum_engine::pull got = run.lines.next(may_block, out);
    if (got == tagsum_engine::pull::operand && run.pulled++ == run.lower_at) run.limit.lower_to_what_is_open();
    return got;
}

bool collect_listed(void* context, const result& outcome) {
    auto& run = *static_cast<listing_run*>(context);
    if (outcome.input.kind == tagsum_engine::operand_kind::note)
        run.results.push_back("note " + std::to_string(outcome.input.note));
    else if (outcome.what == failure::none)
        run.results.push_back(std::string(outcome.input.name) + " " + tagsum_test::to_hex(outcome.tag));
    else
        run.results.push_back(std::string(outcome.input.name) + " error " + std::to_string(outcome.error_number));
    return true;
}

bool give_back_listed(void* context) { return static_cast<listing_run*>(context)->lines.give_back_descriptor(); }

constexpr std::size_t no_limit = ~std::size_t{0};

std::vector<std::string> check_listings(std::vector<char*>& names, unsigned jobs, std::size_t lower_at) {
    tagsum_operands::listing_source lines(names.data(), names.size());
    descriptor_limit limit;
    listing_run run{lines, limit, lower_at, 0, {}};
    const tagsum_engine::settings settings{reinterpret_cast<const std::uint8_t*>(key.data()), key.size(), jobs};
    bool all_delivered = false;
    within(engine_run_limit(), "the engine's run", [&] {
        all_delivered =
            tagsum_engine::hash_all(settings, {&run, next_listed, collect_listed, nullptr, give_back_listed});
    });
    EXPECT_TRUE(all_delivered);
    EXPECT_EQ(limit.lowered(), lower_at != no_limit) << "the limit did not come down";
    return run.results;
}

// With the limit down while a listing is open and no file is, the listing
// holds the only descriptor its files can have: the source gives it back
// (the listing read to its end ahead), and the results are those of the
// unconstrained run, for every number of jobs. The first listing has more
// lines than the engine holds results for, so that it is still open when
// its first files are opened, however the threads run; the second is opened
// under the limit.
TEST(TagsumEngine, AListingGivesBackItsDescriptorToItsFiles) {
    const Inputs inputs;
    const std::string tag(64, '0');
    std::string first;
    for (int i = 0; i < 1100; ++i) first += tag + "  " + (i % 3 == 0 ? inputs.sixty_four : inputs.one) + "\n";
    std::vector<std::string> listings = {inputs.dir.write("first", first),
                                         inputs.dir.write("second", tag + "  " + inputs.medium + "\nnot a line\n" +
                                                                        tag + "  " + inputs.one)};
    std::vector<char*> names;
    for (std::string& name : listings) names.push_back(name.data());
    std::vector<std::string> expected;
    for (int i = 0; i < 1100; ++i)
        expected.push_back(i % 3 == 0 ? inputs.sixty_four + " " + hmac_64 : inputs.one + " " + hmac_1);
    const std::string end = "note " + std::to_string(tagsum_operands::listing_end);
    expected.push_back(end);
    expected.push_back(inputs.medium + " " + hmac_700000);
    expected.push_back("note " + std::to_string(tagsum_operands::listing_malformed));
    expected.push_back(inputs.one + " " + hmac_1);
    expected.push_back(end);
    for (unsigned jobs : job_counts) {
        SCOPED_TRACE(testing::Message() << "jobs " << jobs);
        EXPECT_EQ(check_listings(names, jobs, no_limit), expected);
        EXPECT_EQ(check_listings(names, jobs, 0), expected);
    }
}

// What the source gives back: a regular listing's descriptor, once, with its
// lines still to come as they would have; nothing before a listing is open,
// nor for a listing on a pipe (standard input here), whose end may never come.
TEST(TagsumEngine, ListingSourceGivesBackOnlyARegularListingsDescriptor) {
    const Inputs inputs;
    const std::string tag(64, '0');
    std::string listing = inputs.dir.write("listing", tag + "  " + inputs.one + "\n" + tag + "  " + inputs.large);
    char* names[] = {listing.data()};
    tagsum_operands::listing_source source(names, 1);
    EXPECT_FALSE(source.give_back_descriptor());
    tagsum_engine::operand out;
    ASSERT_EQ(source.next(false, out), tagsum_engine::pull::operand);
    EXPECT_EQ(out.name, inputs.one);
    const std::size_t open_with_listing = open_descriptors();
    EXPECT_TRUE(source.give_back_descriptor());
    EXPECT_EQ(open_descriptors(), open_with_listing - 1);
    EXPECT_FALSE(source.give_back_descriptor());
    ASSERT_EQ(source.next(false, out), tagsum_engine::pull::operand);
    EXPECT_EQ(out.name, inputs.large);
    EXPECT_EQ(out.number, 2U);
    ASSERT_EQ(source.next(false, out), tagsum_engine::pull::operand);
    EXPECT_EQ(out.note, tagsum_operands::listing_end);
    EXPECT_EQ(source.next(false, out), tagsum_engine::pull::end);

    {
        // One line, written at once: once it is read, the writer is done.
        const qvx_test::FifoWriter fifo(inputs.dir.path() + "/fifo", tag + "  " + inputs.one + "\n");
        char* fifo_name[] = {const_cast<char*>(fifo.path.c_str())};
        tagsum_operands::listing_source from_fifo(fifo_name, 1);
        ASSERT_EQ(from_fifo.next(true, out), tagsum_engine::pull::operand);
        EXPECT_FALSE(from_fifo.give_back_descriptor());
    }
    // A regular file on standard input is the caller's: never closed.
    const int saved_stdin = ::dup(0);
    ASSERT_GE(saved_stdin, 0);
    const int listing_fd = ::open(listing.c_str(), O_RDONLY);
    ASSERT_EQ(::dup2(listing_fd, 0), 0);
    {
        tagsum_operands::listing_source from_stdin(nullptr, 0);
        EXPECT_EQ(from_stdin.next(false, out), tagsum_engine::pull::operand);
        EXPECT_FALSE(from_stdin.give_back_descriptor());
    }
    ::dup2(saved_stdin, 0);
    ::close(saved_stdin);
    ::close(listing_fd);
}

// Files of /proc report a size of 0 and read in short pieces: each short
// read is not the end. The reference reads the whole file through the
// standard library and hashes it in one update.
TEST(TagsumEngine, ShortReadsOfAProcFileAreNotItsEnd) {
    const std::string name = "/proc/kallsyms";
    std::ifstream whole(name, std::ios::binary);
    if (!whole) GTEST_SKIP() << name << " cannot be read here";
    const std::string content((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    if (content.size() < 64 * 1024) GTEST_SKIP() << name << " is too short to show it";
    const auto expected =
        tagsum_test::to_hex(tagsum_test::digest(reinterpret_cast<const std::uint8_t*>(key.data()), key.size(),
                                                tagsum_test::bytes(content.begin(), content.end())));
    const std::vector<operand> operands(3, operand{name.c_str(), false});
    for (unsigned jobs : job_counts) {
        SCOPED_TRACE(testing::Message() << "jobs " << jobs);
        collector got;
        EXPECT_TRUE(run_engine(operands, jobs, got));
        ASSERT_EQ(got.results.size(), operands.size());
        for (const delivered& one : got.results) EXPECT_EQ(one.hex, expected);
    }
}

struct failing_input {
    const char* what;
    std::string name;
    failure expected;
    int error_number;
};

// A failure in the middle is delivered in its place; when the caller refuses
// it, nothing of a later operand is delivered.
TEST(TagsumEngine, AFailureInTheMiddleEndsTheRunInItsPlace) {
    const Inputs inputs;
    const std::vector<failing_input> failures = {
        {"missing", inputs.missing, failure::cant_open, ENOENT},
        {"directory", inputs.directory, failure::cant_read, EISDIR},
    };
    for (const failing_input& bad : failures) {
        for (unsigned jobs : job_counts) {
            SCOPED_TRACE(testing::Message() << bad.what << ", jobs " << jobs);
            const std::vector<operand> operands = {
                {inputs.one.c_str(), false},   {inputs.large.c_str(), false}, {bad.name.c_str(), false},
                {inputs.empty.c_str(), false}, {inputs.large.c_str(), false}, {inputs.one.c_str(), false},
            };
            collector got;
            EXPECT_FALSE(run_engine(operands, jobs, got));
            ASSERT_EQ(got.results.size(), 3U);
            EXPECT_EQ(got.results[0].hex, hmac_1);
            EXPECT_EQ(got.results[1].hex, hmac_3m);
            EXPECT_EQ(got.results[2].index, 2U);
            EXPECT_EQ(got.results[2].what, bad.expected);
            EXPECT_EQ(got.results[2].error_number, bad.error_number);
            EXPECT_EQ(qvx_tagsum_test_live_allocations(), 0);
        }
    }
}

// A caller that goes on past failures (as check mode does) gets every result.
TEST(TagsumEngine, FailuresAreResultsForACallerThatGoesOn) {
    const Inputs inputs;
    const std::vector<operand> operands = {
        {inputs.missing.c_str(), false}, {inputs.one.c_str(), false}, {inputs.directory.c_str(), false},
        {inputs.sixty_four.c_str(), false}};
    for (unsigned jobs : job_counts) {
        SCOPED_TRACE(testing::Message() << "jobs " << jobs);
        collector got;
        got.stop_at_failure = false;
        EXPECT_TRUE(run_engine(operands, jobs, got));
        ASSERT_EQ(got.results.size(), 4U);
        EXPECT_EQ(got.results[0].what, failure::cant_open);
        EXPECT_EQ(got.results[1].hex, hmac_1);
        EXPECT_EQ(got.results[2].what, failure::cant_read);
        EXPECT_EQ(got.results[3].hex, hmac_64);
    }
}

// Refusing a delivery (a failed write) ends the run at once, with an endless
// input among the later operands: the run must end. The wait is bounded so
// that a run that never ends fails the test instead of hanging it.
TEST(TagsumEngine, ARefusedDeliveryStopsReadingAnEndlessInput) {
    const Inputs inputs;
    for (unsigned jobs : job_counts) {
        SCOPED_TRACE(testing::Message() << "jobs " << jobs);
        std::vector<operand> operands(40, operand{inputs.one.c_str(), false});
        operands.push_back({"/dev/zero", false});
        operands.push_back({inputs.one.c_str(), false});
        collector got;
        got.accept = 3;
        bool all_delivered = true;
        within(engine_run_limit(), "the run after a refused delivery", [&] { all_delivered = run_engine(operands, jobs, got); });
        EXPECT_FALSE(all_delivered);
        EXPECT_EQ(got.results.size(), 4U);
        EXPECT_EQ(qvx_tagsum_test_live_allocations(), 0);
    }
}

// Allocation failures of the hashing module are results in their place;
// with several jobs the allocations fall to the inputs in no fixed order,
// so what is checked is that the run ends in order and leaks nothing.
TEST(TagsumEngine, AContextThatCannotBeAllocatedIsAResultInItsPlace) {
    const Inputs inputs;
    const std::vector<operand> operands = {{inputs.one.c_str(), false},
                                           {inputs.large.c_str(), false},
                                           {inputs.sixty_four.c_str(), false},
                                           {inputs.medium.c_str(), false}};
    const std::vector<std::string> expected = {hmac_1, hmac_3m, hmac_64, hmac_700000};
    for (unsigned jobs : {1U, 3U}) {
        // A run makes the same allocations in any order, and one that fails
        // has made all those before the failing one: each of them can fail.
        const unsigned long before = qvx_tagsum_test_allocations();
        collector clean;
        ASSERT_TRUE(run_engine(operands, jobs, clean));
        const unsigned long allocations = qvx_tagsum_test_allocations() - before;
        ASSERT_GT(allocations, 0U);
        for (unsigned long nth = 1; nth <= allocations + 1; ++nth) {
            SCOPED_TRACE(testing::Message() << "jobs " << jobs << ", allocation " << nth);
            const unsigned long fired = qvx_tagsum_test_failed_allocations();
            qvx_tagsum_test_fail_allocation(nth);
            collector got;
            const bool all = run_engine(operands, jobs, got);
            qvx_tagsum_test_fail_allocation(0);
            EXPECT_EQ(qvx_tagsum_test_failed_allocations() - fired, nth <= allocations ? 1U : 0U);
            EXPECT_EQ(all, nth > allocations);
            ASSERT_FALSE(got.results.empty());
            for (std::size_t i = 0; i + 1 < got.results.size(); ++i) EXPECT_EQ(got.results[i].hex, expected[i]);
            const delivered& last = got.results.back();
            if (all) {
                EXPECT_EQ(got.results.size(), expected.size());
                EXPECT_EQ(last.hex, expected.back());
            } else {
                EXPECT_TRUE(last.what == failure::cant_allocate || last.what == failure::cant_finish);
                EXPECT_EQ(last.error_number, ENOMEM);
            }
            EXPECT_EQ(qvx_tagsum_test_live_allocations(), 0);
        }
    }
}

// A thread or a worker's buffers that cannot be had: fewer workers, or one
// input at a time without the reader thread, and the same results.
TEST(TagsumEngine, NoThreadOrNoBufferFallsBackToTheSameResults) {
    const Inputs inputs;
    const std::vector<operand> operands = {{inputs.huge.c_str(), false},
                                           {inputs.one.c_str(), false},
                                           {inputs.medium.c_str(), false},
                                           {inputs.huge.c_str(), false}};
    const std::vector<std::string> expected = {hmac_9m, hmac_1, hmac_700000, hmac_9m};
    // With one input at a time the only thread is the reader, past 8 MiB,
    // and no worker buffer is allocated (the storage is static); with four
    // files in flight a worker starts when there is a second CPU.
    const bool workers_start = usable_cpus() > 1;
    struct seam {
        const char* what;
        void (*arm)(unsigned long);
        unsigned long (*fired)();
        bool one_at_a_time_reaches_it;
    };
    const std::array<seam, 2> seams = {
        {{"thread start", qvx_tagsum_test_fail_thread_start, qvx_tagsum_test_failed_thread_starts, true},
         {"buffer", qvx_tagsum_test_fail_buffer, qvx_tagsum_test_failed_buffers, false}}};
    for (const seam& s : seams) {
        for (unsigned jobs : {1U, 4U}) {
            for (unsigned long nth = 1; nth <= 3; ++nth) {
                SCOPED_TRACE(testing::Message() << s.what << " " << nth << ", jobs " << jobs);
                const unsigned long before = s.fired();
                s.arm(nth);
                collector got;
                EXPECT_TRUE(run_engine(operands, jobs, got));
                s.arm(0);
                const unsigned long fired = s.fired() - before;
                EXPECT_LE(fired, 1U);
                const bool reached = jobs == 1 ? s.one_at_a_time_reaches_it : workers_start;
                if (nth == 1) {
                    EXPECT_EQ(fired, reached ? 1U : 0U) << "the armed failure fired or not";
                }
                ASSERT_EQ(got.results.size(), expected.size());
                for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got.results[i].hex, expected[i]);
            }
        }
        // A single input goes one at a time: its reader thread cannot start.
        for (unsigned jobs : {1U, 0U}) {
            SCOPED_TRACE(testing::Message() << s.what << ", one input, jobs " << jobs);
            const unsigned long before = s.fired();
            s.arm(1);
            collector got;
            EXPECT_TRUE(run_engine(std::span(operands).first(1), jobs, got));
            s.arm(0);
            EXPECT_EQ(s.fired() - before, s.one_at_a_time_reaches_it ? 1U : 0U);
            ASSERT_EQ(got.results.size(), 1U);
            EXPECT_EQ(got.results[0].hex, hmac_9m);
        }
    }
}

// Above the CPUs, --jobs is still the files in flight. On one CPU the calling
// thread is the only worker and carries every open file on a MiB at a time,
// so when the first one ends all the others are still open: count them.
TEST(TagsumEngine, JobsAboveTheCpusKeepThatManyFilesOpen) {
    std::optional<one_cpu_pin> pin;
    ASSERT_TRUE(pin.emplace().pinned());
    const Inputs inputs;
    constexpr unsigned jobs = 40;
    const std::vector<operand> operands(jobs, operand{inputs.large.c_str(), false});
    const std::size_t before = open_descriptors();
    collector got;
    EXPECT_TRUE(run_engine(operands, jobs, got));
    pin.reset();
    ASSERT_EQ(got.results.size(), operands.size());
    for (const delivered& one_result : got.results) EXPECT_EQ(one_result.hex, hmac_3m);
    // The two carried together with the first may have closed; the count
    // itself holds one descriptor.
    EXPECT_GE(got.most_descriptors, before + jobs - 2);
    EXPECT_LE(got.most_descriptors, before + jobs + 1);
}

// A source that plays a script, and a log of what the engine did with it.
struct step {
    enum { file, note, would_block } what;
    std::string name;
};

struct scripted_run {
    std::vector<step> steps;
    std::size_t next = 0;
    std::size_t pulled = 0;
    std::size_t delivered = 0;
    std::size_t most_held = 0;  // operands pulled and not yet delivered
    std::vector<std::string> log;
    std::size_t throw_at = ~std::size_t{0};  // the delivery that throws std::bad_alloc
};

tagsum_engine::pull next_step(void* context, bool may_block, tagsum_engine::operand& out) {
    auto& run = *static_cast<scripted_run*>(context);
    while (run.next < run.steps.size()) {
        const step& now = run.steps[run.next];
        if (now.what == step::would_block) {
            if (!may_block) return tagsum_engine::pull::would_block;
            run.log.push_back("waited");
            ++run.next;
            continue;
        }
        out = {};
        out.kind = now.what == step::note ? tagsum_engine::operand_kind::note : tagsum_engine::operand_kind::file;
        out.name = now.name;
        out.number = run.next++;
        run.most_held = std::max(run.most_held, ++run.pulled - run.delivered);
        return tagsum_engine::pull::operand;
    }
    return tagsum_engine::pull::end;
}

bool log_delivery(void* context, const result& outcome) {
    auto& run = *static_cast<scripted_run*>(context);
    if (run.delivered++ == run.throw_at) throw std::bad_alloc();
    run.log.push_back("deliver " + std::to_string(outcome.input.number) +
                      (outcome.input.kind == tagsum_engine::operand_kind::note ? " note" : ""));
    return true;
}

bool log_flush(void* context) {
    static_cast<scripted_run*>(context)->log.push_back("flush");
    return true;
}

bool run_script(scripted_run& run, unsigned jobs) {
    const tagsum_engine::settings settings{reinterpret_cast<const std::uint8_t*>(key.data()), key.size(), jobs};
    return tagsum_engine::hash_all(settings, {&run, next_step, log_delivery, log_flush, nullptr});
}

// Notes come back in their place; before the source may wait for its input,
// and before an input that may wait is opened, every earlier result is
// delivered and the caller has flushed.
TEST(TagsumEngine, EveryEarlierResultIsOutBeforeAWait) {
    const Inputs inputs;
    for (unsigned jobs : job_counts) {
        SCOPED_TRACE(testing::Message() << "jobs " << jobs);
        const Fifo fifo(inputs);
        scripted_run run;
        run.steps = {{step::file, inputs.one},   {step::note, "a note"},  {step::file, inputs.medium},
                     {step::would_block, ""},    {step::file, inputs.one}, {step::note, "another"},
                     {step::file, fifo.path},    {step::file, inputs.one}};
        EXPECT_TRUE(run_script(run, jobs));
        const std::vector<std::string> expected = {"deliver 0",      "deliver 1 note", "deliver 2", "flush",
                                                   "waited",         "deliver 4",      "deliver 5 note",
                                                   "flush",          "deliver 6",      "deliver 7"};
        EXPECT_EQ(run.log, expected);
    }
}

// A delivery that throws ends the run with every thread joined and every
// input closed, and the exception reaches the caller.
TEST(TagsumEngine, AnExceptionFromTheDeliveryPassesThroughTheRun) {
    const Inputs inputs;
    for (unsigned jobs : job_counts) {
        SCOPED_TRACE(testing::Message() << "jobs " << jobs);
        scripted_run run;
        for (int i = 0; i < 40; ++i) run.steps.push_back({step::file, i % 7 == 0 ? inputs.large : inputs.one});
        run.steps.push_back({step::file, "/dev/zero"});
        run.throw_at = 2;
        const std::size_t before = open_descriptors();
        bool threw = false;
        within(engine_run_limit(), "the run after a delivery threw", [&] {
            try {
                run_script(run, jobs);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
        });
        EXPECT_TRUE(threw);
        EXPECT_EQ(open_descriptors(), before);
        EXPECT_EQ(qvx_tagsum_test_live_allocations(), 0);
    }
}

// Names longer than any path are held a few at a time, not a window full.
TEST(TagsumEngine, HugeNamesAreHeldFewAtATime) {
    for (unsigned jobs : job_counts) {
        SCOPED_TRACE(testing::Message() << "jobs " << jobs);
        scripted_run run;
        for (int i = 0; i < 50; ++i) run.steps.push_back({step::file, std::string(1 << 20, 'n')});
        EXPECT_TRUE(run_script(run, jobs));
        EXPECT_EQ(run.delivered, 50U);
        EXPECT_LE(run.most_held, 3U);
    }
}

}  // namespace
