#pragma once
// The plain byte copy of one file.
#include <string>

namespace kv6::core {

// Copies the source's bytes to the target (created or truncated). 0 done; 1 the
// source cannot be opened or read; 2 the target cannot be opened or written. A
// failure notes errno and the failing path in this thread's IoFailureRecord when
// it holds no system error yet. Any thread; allocates its buffer.
int copyFile(const std::string& source, const std::string& target);

}  // namespace kv6::core
