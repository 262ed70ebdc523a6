/*
 * Converts between the Catalogue in memory and the bytes of its file, and builds the default
 * catalogue. Serialize writes the header, the raw 628-byte entries, the provider records and a
 * checksum. Parse checks the magic and the checksum before reading any field. It then reads the
 * same parts in the same order through the bounds-checked Get and rejects the whole file at the
 * first inconsistency. Entries are stored by copying their memory, so ProtocolEntry's fixed layout
 * is also the file's layout.
 */
#include "platform/catalogue/catalogue_format.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/catalogue/catalogue_text.h"

namespace vx::catalogue {

namespace {

// File layout (host byte order; the file never leaves the machine):
//   header   magic[8] version entryCount providerCount nextEntryId   (24 bytes)
//   entries  entryCount records of 628 bytes, in catalogue order
//   providers, each: guid(16) pathLength(4) path(pathLength UTF-16 units, no zero)
//   checksum 64-bit FNV-1a of everything before it
constexpr char kMagic[8] = {'V', 'X', 'P', 'C', 'A', 'T', '\r', '\n'};
constexpr uint32_t kFormatVersion = 1;
// 8 bytes of magic plus four 32-bit fields: 8 + 4 × 4 = 24.
constexpr size_t kHeaderSize = 24;

template <class T>
void Put(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads a value at `pos` when the whole of it lies inside `bytes`.
template <class T>
bool Get(std::string_view bytes, size_t& pos, T& value) {
    // Testing pos first keeps bytes.size() - pos from wrapping around when pos lies past the end.
    if (pos > bytes.size() || bytes.size() - pos < sizeof value)
        return false;
    std::memcpy(&value, bytes.data() + pos, sizeof value);
    pos += sizeof value;
    return true;
}

bool EntryIsSane(const ProtocolEntry& e, uint32_t nextEntryId) {
    if (e.ProtocolChain.ChainLen < 0 || e.ProtocolChain.ChainLen > kMaxProtocolChain)
        return false;
    // Id 0 is never handed out. An id at or above nextEntryId would collide with the next id
    // InstallEntries gives.
    if (e.dwCatalogEntryId == 0 || e.dwCatalogEntryId >= nextEntryId)
        return false;
    // The name must end inside its field.
    return std::find(std::begin(e.szProtocol), std::end(e.szProtocol), u'\0') !=
           std::end(e.szProtocol);
}

Result<Catalogue> Corrupt() {
    return Result<Catalogue>::Fail(kCatalogueCorrupt);
}

}  // namespace

uint64_t BodyChecksum(std::string_view body) {
    // Each byte is xored in and the hash is then multiplied: the FNV-1a step, with its 64-bit
    // offset basis and prime.
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : body) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

ProtocolEntry BaseEntry(int protocol, int family) {
    ProtocolEntry e{};
    const bool stream = protocol == IPPROTO_TCP;
    const bool v6 = family == AF_INET6;
    e.dwServiceFlags1 =
        stream ? kServiceGuaranteedDelivery | kServiceGuaranteedOrder | kServiceGracefulClose |
                     kServiceExpeditedData | kServiceIfsHandles
               : kServiceConnectionless | kServiceMessageOriented | kServiceSupportBroadcast |
                     kServiceSupportMulticast | kServiceIfsHandles;
    e.dwProviderFlags = kProviderFlagMatchesProtocolZero;
    e.ProviderId = kBaseProviderId;
    e.ProtocolChain.ChainLen = kBaseProtocol;
    e.iVersion = 2;
    e.iAddressFamily = v6 ? AF_INET6 : AF_INET;
    e.iMaxSockAddr = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    // Minimum and maximum are equal because each family's address has a single size.
    e.iMinSockAddr = e.iMaxSockAddr;
    e.iSocketType = stream ? SOCK_STREAM : SOCK_DGRAM;
    e.iProtocol = protocol;
    // The largest UDP payload over each (jumbograms aside).
    e.dwMessageSize = stream ? 0 : (v6 ? 65527 : 65507);
    SetProtocolName(e, stream ? (v6 ? u"Vexalon TCP/IPv6" : u"Vexalon TCP/IPv4")
                              : (v6 ? u"Vexalon UDP/IPv6" : u"Vexalon UDP/IPv4"));
    return e;
}

Catalogue DefaultCatalogue() {
    Catalogue c;
    for (const int family : {AF_INET, AF_INET6}) {
        for (const int protocol : {IPPROTO_TCP, IPPROTO_UDP}) {
            ProtocolEntry e = BaseEntry(protocol, family);
            // Ids follow the loop order: TCP/IPv4 1001, UDP/IPv4 1002, TCP/IPv6 1003, UDP/IPv6
            // 1004, which leaves nextEntryId at 1005.
            e.dwCatalogEntryId = c.nextEntryId++;
            e.ProtocolChain.ChainEntries[0] = e.dwCatalogEntryId;
            c.entries.push_back(e);
        }
    }
    c.providers.push_back({kBaseProviderId, kBaseProviderPath});
    return c;
}

// For example, the default catalogue serializes to 24 + 4 × 628 + (16 + 4 + 32 × 2) + 8 = 2628
// bytes.
std::string Serialize(const Catalogue& c) {
    std::string out;
    out.append(kMagic, sizeof kMagic);
    Put(out, kFormatVersion);
    Put(out, static_cast<uint32_t>(c.entries.size()));
    Put(out, static_cast<uint32_t>(c.providers.size()));
    Put(out, c.nextEntryId);
    for (const auto& e : c.entries) Put(out, e);
    for (const auto& p : c.providers) {
        Put(out, p.id);
        Put(out, static_cast<uint32_t>(p.path.size()));
        out.append(reinterpret_cast<const char*>(p.path.data()), p.path.size() * sizeof(char16_t));
    }
    // At this point out holds the header and every record, so the checksum covers all of them.
    Put(out, BodyChecksum(out));
    return out;
}

Result<Catalogue> Parse(std::string_view bytes) {
    // A file too short for a header and a checksum cannot be checked; this test also keeps the
    // substr below from underflowing.
    if (bytes.size() < kHeaderSize + kChecksumSize)
        return Corrupt();
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return Corrupt();
    const std::string_view body = bytes.substr(0, bytes.size() - kChecksumSize);
    uint64_t stored = 0;
    std::memcpy(&stored, bytes.data() + body.size(), sizeof stored);
    // Checked before any field is used, so the counts below are only ever read from a whole file.
    if (stored != BodyChecksum(body))
        return Corrupt();

    size_t pos = sizeof kMagic;
    uint32_t version = 0, entryCount = 0, providerCount = 0;
    Catalogue c;
    if (!Get(body, pos, version) || !Get(body, pos, entryCount) || !Get(body, pos, providerCount) ||
        !Get(body, pos, c.nextEntryId)) {
        return Corrupt();
    }
    // Counts above kMaxEntries are rejected before the loops, so a damaged count cannot make them
    // run for billions of records.
    if (version != kFormatVersion || entryCount > kMaxEntries || providerCount > kMaxEntries) {
        return Corrupt();
    }
    std::set<uint32_t> ids;
    for (uint32_t i = 0; i < entryCount; ++i) {
        ProtocolEntry e{};
        if (!Get(body, pos, e) || !EntryIsSane(e, c.nextEntryId))
            return Corrupt();
        // A repeated id would leave WriteOrder's position map holding fewer ids than there are
        // entries, so no order could ever be written.
        if (!ids.insert(e.dwCatalogEntryId).second)
            return Corrupt();
        c.entries.push_back(e);
    }
    for (uint32_t i = 0; i < providerCount; ++i) {
        ProviderRecord p{};
        uint32_t length = 0;
        if (!Get(body, pos, p.id) || !Get(body, pos, length))
            return Corrupt();
        // Empty or over-long paths are rejected, matching the paths InstallEntries accepts.
        if (length == 0 || length >= kProviderPathLength)
            return Corrupt();
        // Compares the remaining units with length, rather than multiplying length by the unit
        // size.
        if ((body.size() - pos) / sizeof(char16_t) < length)
            return Corrupt();
        p.path.resize(length);
        std::memcpy(p.path.data(), body.data() + pos, length * sizeof(char16_t));
        pos += length * sizeof(char16_t);
        if (p.path.find(u'\0') != std::u16string::npos)
            return Corrupt();
        // A provider listed twice is rejected, since FindProvider would only ever return the
        // first.
        if (FindProvider(c, p.id) != nullptr)
            return Corrupt();
        c.providers.push_back(std::move(p));
    }
    // Bytes left over mean a grown or misread file, which is rejected rather than ignored.
    if (pos != body.size())
        return Corrupt();
    // Every entry's provider must have a library to load.
    for (const auto& e : c.entries) {
        if (FindProvider(c, e.ProviderId) == nullptr)
            return Corrupt();
    }
    return c;
}

const ProviderRecord* FindProvider(const Catalogue& c, const ProviderGuid& id) {
    for (const auto& p : c.providers) {
        if (p.id == id)
            return &p;
    }
    return nullptr;
}

}  // namespace vx::catalogue
