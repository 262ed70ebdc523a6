/*
 * Reference-counts the process's single login-server client. The first acquire creates it, and
 * each acquire needs one matching release. A release with no holders left is ignored.
 */
#include "app/program/program_client.h"

#include <memory>

#include "platform/core/paths.h"

namespace vx::app {

namespace {
std::unique_ptr<client::TClientHandler> g_client;
int g_holders = 0;
}  // namespace

client::TClientHandler& AcquireProgramClient() {
    if (!g_client)
        g_client = std::make_unique<client::TClientHandler>(paths::ProgramFolder());
    ++g_holders;
    return *g_client;
}

void ReleaseProgramClient() {
    if (g_holders > 0 && --g_holders == 0)
        g_client.reset();
}

}  // namespace vx::app
