/*
 * Builds the exception that carries a number, a source and a description, which what() also
 * returns, and supplies the library's version string.
 */
#include "twsupport/error.h"
#include "twsupport/version.h"

namespace twsupport {

SupportFileException::SupportFileException(std::int32_t number, std::string source,
                                           std::string description)
    : std::runtime_error(description),
      number_(number),
      source_(std::move(source)),
      description_(std::move(description)) {}

const char* Version() { return TWSUPPORT_VERSION; }

}  // namespace twsupport
