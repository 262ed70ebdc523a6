#include "netctl/resolve_host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace vx {
namespace {

// Only texts the resolver answers without asking a name server: the test sends nothing.
TEST(ResolveHost, DottedAddressesAndFailures) {
    EXPECT_EQ(netctl::ResolveHost("127.0.0.1"), htonl(0x7F000001u));
    EXPECT_EQ(netctl::ResolveHost("10.1.2.3"), htonl(0x0A010203u));
    EXPECT_EQ(netctl::ResolveHost(""), 0u);
}

}  // namespace
}  // namespace vx
