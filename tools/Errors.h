// The tools' errors: each gives the user one line and a failing exit.
#pragma once

#include <stdexcept>

namespace tools {

// A wrong command line or an unusable input file: one line for the user.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// An input file that is missing, unreadable or malformed.
struct InputError : UsageError {
  using UsageError::UsageError;
};

}  // namespace tools
