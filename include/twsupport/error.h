#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "twsupport/export.h"

namespace twsupport {

// The one error type that reaches a host: thrown by AddFile, AddRegistryKey and
// TransmitSupportFile when RaiseErrors is set, and by EstimateTransferTime for speed 0.
class TWSUPPORT_API SupportFileException : public std::runtime_error {
public:
    SupportFileException(std::int32_t number, std::string source, std::string description);

    std::int32_t Number() const noexcept { return number_; }
    const std::string& Source() const noexcept { return source_; }
    const std::string& Description() const noexcept { return description_; }

private:
    std::int32_t number_;
    std::string source_;
    std::string description_;
};

// Number of the division-by-zero error (the automation runtime's own number).
inline constexpr std::int32_t kErrDivisionByZero = 11;
// Number of the error that SaveUserDetails raises when the store keeps the old details
// (0x80040006, after the component's own numbers).
inline constexpr std::int32_t kErrDetailsNotStored = -2147221498;

}  // namespace twsupport
