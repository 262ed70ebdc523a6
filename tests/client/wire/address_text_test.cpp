#include "client/wire/address_text.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace vx::wire {
namespace {

// Gives the address in network byte order, as inet_pton stores it; a text that fails to parse
// leaves it 0, the value of 0.0.0.0.
uint32_t Address(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

TEST(AddressText, RoundTrips) {
    for (const char* dotted : {"0.0.0.0", "1.2.3.4", "10.0.0.1", "127.0.0.1", "192.168.1.254",
                               "255.255.255.255", "61.135.169.125"}) {
        std::string text = wire::EncodeAddress(Address(dotted));
        EXPECT_NE(text, std::to_string(Address(dotted))) << dotted << " is not obscured";
        EXPECT_EQ(wire::DecodeAddress(text), Address(dotted)) << dotted << " as " << text;
    }
}

TEST(AddressText, ChangedTextDecodesToLoopback) {
    std::string text = wire::EncodeAddress(Address("203.0.113.9"));
    // A different last digit changes only the low bytes: the address misses its checksum.
    std::string changed = text;
    // Swapping between '1' and '2' makes the last digit differ whatever it was.
    changed.back() = changed.back() == '1' ? '2' : '1';
    EXPECT_EQ(wire::DecodeAddress(changed), Address("127.0.0.1"));
    EXPECT_EQ(wire::DecodeAddress("0"), Address("127.0.0.1"));
}

TEST(AddressText, TextThatIsNoNumberIsRejected) {
    for (const char* text :
         {"", "-", "+", "abc", "12x", " 12", "12 ", "1.5", "99999999999999999999", "--5", "+-5"}) {
        EXPECT_EQ(wire::DecodeAddress(text), std::nullopt) << "'" << text << "'";
    }
    std::string text = wire::EncodeAddress(Address("8.8.4.4"));
    // A leading plus sign is tried only when the encoded text does not already start with a minus,
    // since "+-5" is rejected above.
    if (text[0] != '-') {
        EXPECT_EQ(wire::DecodeAddress("+" + text), Address("8.8.4.4"));
    }
}

}  // namespace
}  // namespace vx::wire
