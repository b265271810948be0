#pragma once

// Test hooks of the native store, for faults that Wine cannot be made to give.

namespace twsupport::platform::registry {

// From the `count`-th change of a value on (0: the next one) every change fails, as on a
// full disk; -1 ends that.
void FailChangesAfter(int count);
// The local machine's keys refuse to be created or written, as for a standard user.
void RefuseMachineWrites(bool refuse);

}  // namespace twsupport::platform::registry
