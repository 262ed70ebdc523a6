#include "games/game_catalogue.h"

#include "platform/core/ascii.h"
#include "platform/settings/profile.h"
#include "route/text_split.h"

namespace vx::games {
namespace {

// A section name is split like the start-up options: runs of dots separate fields, each
// trimmed; the first field names the game, the second the area, the rest is ignored.
void SplitSectionName(const std::string& section, std::string& game, std::string& area) {
    game.clear();
    area.clear();
    size_t position = 1;
    std::string token;
    if (NextToken(section, position, '.', token))
        game = token;
    if (NextToken(section, position, '.', token))
        area = token;
}

template <typename List>
auto& FindOrAppend(List& list, const std::string& name) {
    for (auto& item : list) {
        if (ascii::EqualIgnoringCase(item.Name, name))
            return item;
    }
    list.emplace_back();
    list.back().Name = name;
    return list.back();
}

}  // namespace

GameCatalogue LoadGames(const std::string& file) {
    GameCatalogue catalogue;
    std::vector<std::string> seen;
    for (const std::string& section : profile::SectionNames(file)) {
        // The ini reader only ever reaches the first of two sections of one name: reading
        // it again would list its servers twice.
        bool repeated = false;
        for (const std::string& earlier : seen)
            repeated = repeated || ascii::EqualIgnoringCase(earlier, section);
        if (repeated)
            continue;
        seen.push_back(section);
        std::string gameName, areaName;
        SplitSectionName(section, gameName, areaName);
        TGameObj& game = FindOrAppend(catalogue, gameName);
        TGameArea& area = FindOrAppend(game.Areas, areaName);
        for (const std::string& line : profile::SectionLines(file, section)) {
            TGameServer server;
            SplitNameValue(line, server.Name, server.Value);
            area.Servers.push_back(std::move(server));
        }
    }
    return catalogue;
}

std::optional<size_t> FindGame(const GameCatalogue& catalogue, const std::string& name) {
    for (size_t i = 0; i < catalogue.size(); ++i) {
        if (ascii::EqualIgnoringCase(catalogue[i].Name, name))
            return i;
    }
    return std::nullopt;
}

}  // namespace vx::games
