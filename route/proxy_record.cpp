#include "route/proxy_record.h"

#include <sys/socket.h>

#include <array>
#include <cstring>

namespace vx {

namespace {

// The record's substitution is an affine map of the byte ring: multiplying by an odd
// number and adding a constant is a permutation of 0..255, and its inverse follows from the
// multiplier's inverse modulo 256. The file is not meant to be secret, only not readable at
// a glance, and this keeps the main program and the provider on one table without a data
// file that both would have to carry.
constexpr uint8_t kMultiplier = 0xA7;
constexpr uint8_t kOffset = 0x3C;

constexpr uint8_t InverseModulo256(uint8_t odd) {
    for (unsigned x = 1; x < 256; x += 2) {
        if (((odd * x) & 0xFFu) == 1u)
            return static_cast<uint8_t>(x);
    }
    return 0;
}

using Table = std::array<uint8_t, 256>;

constexpr Table MakeWriterTable() {
    Table t{};
    for (unsigned b = 0; b < 256; ++b)
        t[b] = static_cast<uint8_t>((kMultiplier * b + kOffset) & 0xFFu);
    return t;
}

constexpr Table MakeReaderTable() {
    Table t{};
    const unsigned inverse = InverseModulo256(kMultiplier);
    for (unsigned b = 0; b < 256; ++b)
        t[b] = static_cast<uint8_t>((inverse * (b - kOffset + 256u)) & 0xFFu);
    return t;
}

constexpr Table kWriterTable = MakeWriterTable();
constexpr Table kReaderTable = MakeReaderTable();

constexpr bool TablesAreInverse() {
    for (unsigned b = 0; b < 256; ++b) {
        if (kReaderTable[kWriterTable[b]] != b)
            return false;
    }
    return true;
}
static_assert(TablesAreInverse(), "the reader's table must undo the writer's");

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

void CopyField(char (&field)[kProxyTextField], std::string_view text) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), text.size() < kProxyTextField ? text.size() : kProxyTextField);
}

}  // namespace

uint8_t ProxyWriterByte(uint8_t value) {
    return kWriterTable[value];
}
uint8_t ProxyReaderByte(uint8_t value) {
    return kReaderTable[value];
}

ProxyRecord MakeProxyRecord(uint32_t address, uint16_t portNetworkOrder, std::string_view userName,
                            std::string_view password) {
    ProxyRecord record;
    std::memset(&record, 0, sizeof record);
    record.family = AF_INET;
    record.port = portNetworkOrder;
    record.address = address;
    CopyField(record.userName, userName);
    CopyField(record.password, password);
    return record;
}

std::string FieldText(const char (&field)[kProxyTextField]) {
    const void* end = std::memchr(field, '\0', kProxyTextField);
    const size_t length = end != nullptr
                              ? static_cast<size_t>(static_cast<const char*>(end) - field)
                              : kProxyTextField;
    return std::string(field, length);
}

std::string EncodeProxyRecord(const ProxyRecord& record) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    uint8_t bytes[sizeof(ProxyRecord)];
    std::memcpy(bytes, &record, sizeof bytes);
    std::string text;
    text.reserve(2 * sizeof bytes);
    for (uint8_t b : bytes) {
        const uint8_t s = kWriterTable[b];
        text += kDigits[s >> 4];
        text += kDigits[s & 0x0F];
    }
    return text;
}

ProxyRecord DecodeProxyRecord(std::string_view text) {
    uint8_t bytes[kProxyValueBuffer] = {};
    size_t count = 0;
    for (size_t i = 0; i + 1 < text.size() && count < kProxyValueBuffer; i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0)
            break;
        bytes[count++] = kReaderTable[static_cast<uint8_t>(high << 4 | low)];
    }
    // A value cut short is damaged: part of an address is no address, so it reads as no
    // registration at all.
    ProxyRecord record;
    std::memset(&record, 0, sizeof record);
    if (count >= sizeof record)
        std::memcpy(&record, bytes, sizeof record);
    return record;
}

}  // namespace vx
