#include <sched.h>
#include <unistd.h>

#include "platform/archive/pipeline.h"

namespace twsupport::platform::zipio {

unsigned UsableCpuCount() {
    // The affinity mask, not the machine: a process pinned with taskset, or run in a
    // container with fewer CPUs, must not start more workers than it can run.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

}  // namespace twsupport::platform::zipio
