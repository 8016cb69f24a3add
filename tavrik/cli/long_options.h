#ifndef TAVRIK_LONG_OPTIONS_H_
#define TAVRIK_LONG_OPTIONS_H_

// The long options (--name value), matched on the whole argument before the
// short-flag rule applies, and their block of the help text.

#include <string>

#include "userdata.h"

// The help block printed after the classic help text.
extern const char* const long_options_help;

// True when the whole argument is one of the long options that take a value.
bool is_long_option(const std::string& arg);

// Stores a long option's value; "" when stored, else the problem.
std::string apply_long_option(const std::string& name, const char* value, userdata& settings);

#endif  // TAVRIK_LONG_OPTIONS_H_
