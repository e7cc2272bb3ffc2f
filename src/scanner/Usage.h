#pragma once
#include <iosfwd>

namespace kv6::scan {

// Prints the five-line usage text of kv6scan.
void printUsage(std::ostream& out);

}  // namespace kv6::scan
