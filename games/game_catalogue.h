#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The catalogue of games the service delivers in games.dat: one ini section per area of a
// game ("Game.Area"), one key per server of that area. The game page lists the games by
// name; areas and servers are kept with them, their values uninterpreted.
namespace vx::games {

struct TGameServer {
    std::string Name;
    std::string Value;  // as read
};

struct TGameArea {
    std::string Name;
    std::vector<TGameServer> Servers;
};

struct TGameObj {
    std::string Name;  // as written in the first section of the game
    std::vector<TGameArea> Areas;
};

using GameCatalogue = std::vector<TGameObj>;

// The file's name in the program's data folder.
inline constexpr const char* kGamesFile = "games.dat";

// Reads a catalogue file; a missing, unreadable or empty file gives an empty catalogue.
// Games keep the order of their first section, areas the order of their first section
// within the game, servers the order of their keys; game and area names match ignoring
// ASCII case, so sections naming the same game and area merge.
GameCatalogue LoadGames(const std::string& file);

// Where a game of `catalogue` stands, by its name (ignoring ASCII case); nullopt when it is
// not listed.
std::optional<size_t> FindGame(const GameCatalogue& catalogue, const std::string& name);

}  // namespace vx::games
