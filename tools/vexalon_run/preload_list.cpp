/*
 * Builds a preload list with the given library first, splitting the existing list at colons,
 * spaces or tabs and rejoining the kept entries with colons.
 */
#include "tools/vexalon_run/preload_list.h"

namespace vx::run {

std::string PreloadWith(std::string_view library, std::string_view existing) {
    std::string list(library);
    size_t pos = 0;
    while (pos < existing.size()) {
        const size_t end = existing.find_first_of(": \t", pos);
        const std::string_view entry = existing.substr(
            pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // Runs of separators give empty entries, which are skipped: with library L, "a  b:" yields
        // "L:a:b".
        if (!entry.empty() && entry != library) {
            list += ':';
            list += entry;
        }
        if (end == std::string_view::npos)
            break;
        pos = end + 1;
    }
    return list;
}

}  // namespace vx::run
