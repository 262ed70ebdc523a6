/*
 * Keeps the start-up option list in a function-local static filled from the first command-line
 * argument, and looks up "name=value" entries in it by case-insensitive name.
 */
#include "app/startup_options.h"

#include "route/text_split.h"
#include "route/text_utils.h"

namespace vx::app {
namespace {

std::vector<std::string>& Options() {
    static std::vector<std::string> options;
    return options;
}

}  // namespace

std::vector<std::string> ParseOptionList(std::string_view text) {
    std::vector<std::string> entries;
    size_t position = 1;
    std::string token;
    while (NextToken(text, position, ';', token)) {
        if (!token.empty())
            entries.push_back(token);
    }
    return entries;
}

void InitStartupOptions(int argc, const char* const* argv) {
    // Without a first argument the list is reset to empty rather than left as it was.
    Options() =
        argc > 1 && argv[1] != nullptr ? ParseOptionList(argv[1]) : std::vector<std::string>{};
}

const std::vector<std::string>& StartupOptions() {
    return Options();
}

std::string StartupOptionValue(std::string_view name) {
    std::string entryName, value;
    for (const auto& entry : Options()) {
        SplitNameValue(entry, entryName, value);
        // The first entry whose name matches wins; later entries with the same name are never
        // read.
        if (SameText(entryName, name))
            return value;
    }
    return {};
}

}  // namespace vx::app
