#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>

#include "platform/catalogue/catalogue_format.h"

// The layer's copy of the catalogue, read again only when the file changed. A file that
// cannot be trusted is never half-used: the layer then works with the base entries alone,
// so the program keeps its network and no provider of a damaged catalogue is loaded.
namespace vx::socketlayer {

class CatalogueView {
public:
    // The catalogue to select from. Sets `problem` to a description when this call found
    // the file untrustworthy (reported once per change of the file), else leaves it alone.
    const catalogue::Catalogue& Current(std::string& problem);
    bool trusted() const { return trusted_; }

private:
    struct FileState {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        bool operator==(const FileState& o) const;
    };
    static FileState StateOf(const std::string& path);

    bool loaded_ = false;
    bool trusted_ = true;
    FileState state_;
    catalogue::Catalogue catalogue_;
};

}  // namespace vx::socketlayer
