#pragma once
// Coded error texts: loaders deep inside report a failure as an exception whose
// text is a numeric code, and the caller that catches it turns the code into a
// message.
#include <string>

namespace kv6::fmt {

// "E" followed by the decimal code, no leading zeros, no separator: 7412 gives
// "E7412", 5 gives "E5", -5 gives "E-5". Any thread, allocates.
std::string formatErrorCode(int code);

}  // namespace kv6::fmt
