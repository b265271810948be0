// What every handle of the C interface shares.

#include <climits>
#include <cstdlib>

#include "capi/handles.h"
#include "twsupport/version.h"

static_assert(sizeof(int) * CHAR_BIT == 32, "the C interface passes 32-bit values as int");

namespace {

// Every handle begins with a pointer to its error record (see TWSUPPORT_CAPI_HANDLE).
const twsupport::capi::Errors* ErrorsOf(const void* handle) {
    return handle ? *static_cast<twsupport::capi::Errors* const*>(handle) : nullptr;
}

}  // namespace

extern "C" {

void twsupport_free(void* memory) {
    std::free(memory);
}

const char* twsupport_version(void) {
    return twsupport::Version();
}

const char* twsupport_last_error(const void* handle) {
    const auto* errors = ErrorsOf(handle);
    return errors ? errors->description.c_str() : "";
}

const char* twsupport_last_error_source(const void* handle) {
    const auto* errors = ErrorsOf(handle);
    return errors ? errors->source.c_str() : "";
}

int twsupport_last_error_number(const void* handle) {
    const auto* errors = ErrorsOf(handle);
    return errors ? errors->number : 0;
}

}  // extern "C"
