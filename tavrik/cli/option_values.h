#ifndef TAVRIK_OPTION_VALUES_H_
#define TAVRIK_OPTION_VALUES_H_

// Reading option values. Each function stores the value and returns "" when
// the whole text is a value of its kind, else the problem for standard error
// (naming the flag and the value) and leaves the target alone.

#include <string>

#include "userdata.h"

// A whole number, nothing before or after it ("-5" yes, " 5", "5x", "5.0" no).
std::string int_value(const std::string& flag, const char* text, int& target);
// A whole number of at least `least`.
std::string int_value_at_least(const std::string& flag, const char* text, int least, int& target);
// A switch: a whole number, on when not zero.
std::string switch_value(const std::string& flag, const char* text, bool& target);
// A finite number ("1.5", "-2", "1e3"; not "inf", "1.5mm").
std::string real_value(const std::string& flag, const char* text, double& target);
// A finite number above zero.
std::string positive_value(const std::string& flag, const char* text, double& target);
// FIRST:LAST or FIRST:LAST:STEP with 1 <= FIRST <= LAST and STEP >= 1.
std::string frames_value(const std::string& flag, const char* text, frame_selection& target);
// K/N with 0 <= K < N.
std::string shard_value(const std::string& flag, const char* text, int& index, int& count);

#endif  // TAVRIK_OPTION_VALUES_H_
