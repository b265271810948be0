#include "platform/archive/pipeline.h"

#include <windows.h>

#include <bit>

namespace twsupport::platform::zipio {

unsigned UsableCpuCount() {
    // Every processor group counts, but a process restricted to fewer processors (start
    // /affinity, a job object) must not start more workers than it can run. The mask is that
    // of the process's group, so the count stays within one group.
    const DWORD all = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    unsigned count = all > 0 ? static_cast<unsigned>(all) : 1u;
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        const auto allowed = static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
        if (allowed < count) count = allowed;
    }
    return count;
}

}  // namespace twsupport::platform::zipio
