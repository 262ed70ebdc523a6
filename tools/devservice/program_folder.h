#pragma once

#include <string>

// A program folder of a development run's own: copies of the built programs and libraries,
// marked portable so that settings, logs and downloads stay in it, with settings that sign
// in to the development service with the demo account, a game folder holding the sample
// game set up to play against the game server, and, with a VPN node, its phonebook.
namespace vx::devservice {

struct ProgramFolderPlan {
    std::string binFolder;    // the built programs, ending in '/'
    std::string folder;       // the program folder to make, ending in '/'
    std::string gameProgram;  // the sample game's copy to make, in a folder of its own
    std::string loginServer;  // the address the program signs in at
    std::string account, password;
    std::string gameName;         // as games.dat names it
    std::string gameServer;       // ADDRESS:PORT
    std::string nodeCredentials;  // the VPN node's folder (VEXALON.CFG, ca.crt); empty: none
};

// Empty on success, otherwise what failed.
std::string PrepareProgramFolder(const ProgramFolderPlan& plan);

}  // namespace vx::devservice
