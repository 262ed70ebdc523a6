/*
 * Applies the three catalogue changes to a Catalogue in memory. Each checks its whole request
 * before touching anything, so a rejected change leaves the catalogue untouched. Entry ids come
 * from the catalogue's nextEntryId counter, which these functions only increase. Removal repairs
 * the chains of the remaining providers through DropLinks.
 */
#include "platform/catalogue/catalogue_edit.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/core/error_text.h"

namespace vx::catalogue {

namespace {

// True when a zero lies inside the name field, so the name can be read without running past the
// field.
bool NameEndsInField(const ProtocolEntry& e) {
    return std::find(std::begin(e.szProtocol), std::end(e.szProtocol), u'\0') !=
           std::end(e.szProtocol);
}

// Another provider's chain that passes through a removed entry goes on without that link, so
// that it still reaches the provider below. A chain that would keep fewer than two links
// cannot stand alone and is left as it was.
void DropLinks(ProtocolEntry& e, const std::unordered_set<uint32_t>& removed) {
    ProtocolChainLinks& chain = e.ProtocolChain;
    // Base and layered entries (lengths 1 and 0) are not chains, and a length outside the field
    // cannot be walked; all of these are left as they are.
    if (chain.ChainLen < 2 || chain.ChainLen > kMaxProtocolChain)
        return;
    ProtocolChainLinks kept{};
    for (int i = 0; i < chain.ChainLen; ++i) {
        if (removed.count(chain.ChainEntries[i]) == 0)
            kept.ChainEntries[kept.ChainLen++] = chain.ChainEntries[i];
    }
    // For example, links 1001, 2001, 1005 with 2001 removed become 1001, 1005. Links 2001, 1005
    // would keep only one link, so they stay as they were. An unchanged length means none of the
    // links was removed.
    if (kept.ChainLen >= 2 && kept.ChainLen != chain.ChainLen)
        chain = kept;
}

}  // namespace

Status InstallEntries(Catalogue& c, const ProviderGuid& providerId, std::u16string_view path,
                      const ProtocolEntry* entries, uint32_t count, std::vector<uint32_t>* newIds) {
    if (entries == nullptr || count == 0)
        return Status::Fail(kWsaEinval);
    if (path.empty() || path.size() >= kProviderPathLength ||
        path.find(u'\0') != std::u16string_view::npos) {
        return Status::Fail(kWsaEinval);
    }
    if (FindProvider(c, providerId) != nullptr)
        return Status::Fail(kWsaEinval);
    // Checked before any entry is added, so a full catalogue rejects the whole request rather than
    // only its tail.
    if (c.entries.size() + count > kMaxEntries)
        return Status::Fail(kWsaEnobufs);
    // A first pass checks every entry, and nothing is appended until all of them pass.
    for (uint32_t i = 0; i < count; ++i) {
        const int chain = entries[i].ProtocolChain.ChainLen;
        if (chain < 0 || chain > kMaxProtocolChain || !NameEndsInField(entries[i])) {
            return Status::Fail(kWsaEinval);
        }
    }
    if (newIds != nullptr)
        newIds->clear();
    for (uint32_t i = 0; i < count; ++i) {
        ProtocolEntry e = entries[i];
        e.ProviderId = providerId;
        // Any id the caller filled in is replaced by the next counter value; two entries added to
        // the default catalogue get 1005 and 1006.
        e.dwCatalogEntryId = c.nextEntryId++;
        // A base entry's single link names the entry itself, and its id is known only at this
        // point.
        if (e.ProtocolChain.ChainLen == kBaseProtocol) {
            e.ProtocolChain.ChainEntries[0] = e.dwCatalogEntryId;
        }
        c.entries.push_back(e);
        if (newIds != nullptr)
            newIds->push_back(e.dwCatalogEntryId);
    }
    c.providers.push_back({providerId, std::u16string(path)});
    return {};
}

Status WriteOrder(Catalogue& c, const uint32_t* ids, uint32_t count) {
    // A count that differs from the catalogue's size can never name every entry exactly once.
    if (ids == nullptr || count != c.entries.size())
        return Status::Fail(kWsaEinval);
    std::unordered_map<uint32_t, size_t> position;
    for (size_t i = 0; i < c.entries.size(); ++i) position[c.entries[i].dwCatalogEntryId] = i;
    std::vector<ProtocolEntry> ordered;
    ordered.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const auto found = position.find(ids[i]);
        if (found == position.end())
            return Status::Fail(kWsaEinval);  // unknown or named twice
        ordered.push_back(c.entries[found->second]);
        // Erasing the found id makes a second mention of it fail on its next lookup. With the
        // count equal to the size, success therefore means each entry was named exactly once.
        position.erase(found);
    }
    c.entries = std::move(ordered);
    return {};
}

Status RemoveProvider(Catalogue& c, const ProviderGuid& providerId) {
    const auto provider = std::find_if(c.providers.begin(), c.providers.end(),
                                       [&](const ProviderRecord& p) { return p.id == providerId; });
    if (provider == c.providers.end())
        return Status::Fail(kWsaEinval);
    c.providers.erase(provider);
    // The ids are gathered before the entries are erased, because DropLinks still needs them
    // afterwards.
    std::unordered_set<uint32_t> removed;
    for (const ProtocolEntry& e : c.entries) {
        if (e.ProviderId == providerId)
            removed.insert(e.dwCatalogEntryId);
    }
    std::erase_if(c.entries, [&](const ProtocolEntry& e) { return e.ProviderId == providerId; });
    for (ProtocolEntry& e : c.entries) DropLinks(e, removed);
    return {};
}

}  // namespace vx::catalogue
