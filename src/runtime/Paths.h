#pragma once
// Small path functions on UTF-8 byte strings. Both "/" and "\" separate; results use "/".
#include <string>
#include <string_view>

namespace kv6::core {

// a + "/" + b, without a second separator when a already ends in one; an empty
// part yields the other. A leading separator of b is kept.
std::string pathJoin(std::string_view a, std::string_view b);

// The path made absolute (a relative one is joined to the working folder) with
// empty, "." and ".." components resolved. Always starts with "/", never ends
// in one except for the root itself.
std::string pathAbsolute(std::string_view path);

// The part after the last separator; the whole path without one; empty when the
// path ends in a separator.
std::string pathFileName(std::string_view path);

// The last "." of the file name and what follows, A-Z lowered; empty when the
// name has no dot or its only dot is its first character.
std::string pathExtension(std::string_view path);

// The file name without pathExtension's part.
std::string pathStem(std::string_view path);

}  // namespace kv6::core
