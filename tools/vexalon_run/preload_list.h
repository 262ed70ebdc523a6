#pragma once

#include <string>
#include <string_view>

namespace vx::run {

// The preload list with `library` first and every other entry kept in its order; an entry
// naming the same library is not repeated. Entries are separated by ':' or blanks.
std::string PreloadWith(std::string_view library, std::string_view existing);

}  // namespace vx::run
