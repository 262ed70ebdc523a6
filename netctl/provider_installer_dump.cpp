// The text dump of the catalogue that every installation and removal leaves in Logs/.
#include <netinet/in.h>

#include <cerrno>

#include "netctl/provider_installer.h"
#include "platform/catalogue/catalogue.h"
#include "platform/catalogue/catalogue_text.h"
#include "platform/core/file_lock.h"
#include "platform/core/paths.h"

namespace vx::netctl {

namespace {

std::string FamilyText(int family) {
    if (family == AF_INET)
        return "PF_INET";
    return family == AF_INET6 ? "PF_INET6" : std::to_string(family);
}

std::string ProtocolText(int protocol) {
    switch (protocol) {
        case IPPROTO_TCP:
            return "TCP";
        case IPPROTO_UDP:
            return "UDP";
        case IPPROTO_RAW:
            return "RAW";
        default:
            return std::to_string(protocol);
    }
}

std::string KindText(int chainLength) {
    if (chainLength == kLayeredProtocol)
        return "LSP:";
    if (chainLength == kBaseProtocol)
        return "BSP:";
    return "Chain";
}

std::string ChainText(const ProtocolChainLinks& chain) {
    std::string text = "Entries:";
    for (int i = 0; i < chain.ChainLen && i < kMaxProtocolChain; ++i) {
        if (i > 0)
            text += ", ";
        text += std::to_string(chain.ChainEntries[i]);
    }
    return text;
}

std::string RegisteredPath(const ProviderGuid& id) {
    char16_t path[256] = {};
    int length = 256;
    int error = 0;
    if (catalogue::GetProviderPath(id, path, &length, &error) != 0)
        return {};
    return catalogue::Utf16ToUtf8(path);
}

}  // namespace

void DumpCatalogue(std::vector<std::string>& lines) {
    const auto entries = EnumCatalogue();
    if (!entries)
        return;
    for (const auto& e : *entries) {
        lines.push_back(std::to_string(e.dwCatalogEntryId));
        lines.push_back(catalogue::Utf16ToUtf8(catalogue::ProtocolName(e)));
        lines.push_back(catalogue::GuidText(e.ProviderId));
        lines.push_back(RegisteredPath(e.ProviderId));
        lines.push_back("ServiceFlags: " + std::to_string(e.dwServiceFlags1));
        lines.push_back("ProviderFlags: " + std::to_string(e.dwProviderFlags));
        lines.push_back(FamilyText(e.iAddressFamily));
        lines.push_back(ProtocolText(e.iProtocol));
        lines.push_back(KindText(e.ProtocolChain.ChainLen));
        lines.push_back(e.ProtocolChain.ChainLen == kLayeredProtocol ? "Entries:"
                                                                     : ChainText(e.ProtocolChain));
        lines.push_back("");
    }
}

Status WriteCatalogueLog(const std::string& tag, const std::string& programFolder) {
    std::vector<std::string> lines;
    DumpCatalogue(lines);
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    const std::string folder = paths::PlacesFor(programFolder).logs;
    if (!paths::EnsureFolder(folder) ||
        !WriteFileAtomically(folder + "spi_" + tag + ".log", text)) {
        return Status::Fail(static_cast<ErrorCode>(errno != 0 ? errno : EIO));
    }
    return {};
}

}  // namespace vx::netctl
