// The file engine of tagsum: the plan of a run. Operands are pulled from
// the caller on the calling thread, which also hands the results back in
// operand order. Two ways through it:
//  - one input at a time (--jobs=1, or a single operand): the calling thread
//    hashes while a reader thread reads ahead (tagsum_engine_reader.h);
//  - many inputs: up to --jobs files in flight on worker threads, one per
//    usable CPU, their results delivered in order by the calling thread
//    (tagsum_engine_parallel.h).
// Both are built on one input's open, reads and finish, which need no
// thread (tagsum_engine_input.h). Whatever cannot be had (a thread, a
// worker's buffers) makes the run go on with fewer workers, or one input at
// a time with its reads inline, over static buffers, which cannot fail.
#include "tagsum_engine.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <thread>

#include "tagsum_engine_input.h"
#include "tagsum_engine_parallel.h"
#include "tagsum_engine_reader.h"

namespace tagsum_engine {
namespace {

using namespace internal;

// Files in flight by default: four per usable CPU, enough for every worker
// to carry two and for the rotation among them to keep every worker busy to
// the last file.
constexpr unsigned in_flight_per_cpu = 4;

// The calling thread's storage, for either way through a run: static, so
// that the run one at a time never fails. One run at a time uses it, which
// is all tagsum does.
alignas(64) std::uint8_t calling_thread_storage[std::max(one_at_a_time_storage, calling_thread_buffers)];

unsigned default_jobs(unsigned cpus) { return in_flight_per_cpu * cpus; }

unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const unsigned reported = std::thread::hardware_concurrency();
    return reported > 0 ? reported : 1;
}

// Descriptors this process may still open, less one for a listing the
// source may open meanwhile: the files in flight never need more.
std::size_t descriptors_to_spare() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return no_operand;
    std::size_t open = 0;
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(listing))
            if (entry->d_name[0] != '.') ++open;
        ::closedir(listing);
        --open;  // the listing's own
    } else {
        return no_operand;  // the retries of opens that run short still keep it right
    }
    const std::size_t reserve = open + 1;
    return limit.rlim_cur > reserve ? static_cast<std::size_t>(limit.rlim_cur) - reserve : 1;
}

// `operands` is how many the run has, or no_operand when it is not known yet.
parallel_plan plan_for(unsigned jobs, unsigned cpus, std::size_t operands) {
    const std::size_t in_flight = std::max<std::size_t>(1, std::min({std::size_t{jobs}, operands, descriptors_to_spare()}));
    // The calling thread works too while it waits for a result.
    return {std::min(std::size_t{cpus} - 1, in_flight), in_flight};
}

}  // namespace

bool hash_all(const settings& run, const caller& with) {
    source from{with};
    const unsigned cpus = usable_cpus();
    const unsigned jobs = run.jobs != 0 ? run.jobs : default_jobs(cpus);
    if (jobs > 1) {
        // Enough operands to see whether the run has more than one, and
        // more than one for each worker.
        from.look_ahead(std::max<std::size_t>(2, std::min(jobs, cpus) + 1), window_name_bytes);
        const std::size_t operands = from.ended ? from.ahead.size() : no_operand;
        if (operands > 1) {
            const parallel_plan plan = plan_for(jobs, cpus, operands);
            if (plan.max_in_flight > 1) {
                const std::optional<bool> done = hash_in_parallel(run, from, plan, with, calling_thread_storage);
                if (done) return *done;
            }
        }
    }
    return hash_one_at_a_time(run, from, with, calling_thread_storage);
}

}  // namespace tagsum_engine

