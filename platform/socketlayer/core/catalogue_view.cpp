/*
 * Keeps one copy of the catalogue and re-reads it only when the file's stat data changes. Current
 * compares the file's existence, device, inode, size and modification time with the state recorded
 * at the last load. On any change it loads again. It falls back to the default catalogue when the
 * file fails to load or, in a privileged program, fails the trust check.
 */
#include "platform/socketlayer/core/catalogue_view.h"

#include <sys/stat.h>

#include "platform/catalogue/catalogue.h"
#include "platform/core/error_text.h"
#include "platform/core/privileged_use.h"

namespace vx::socketlayer {

bool CatalogueView::FileState::operator==(const FileState& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
}

// When stat fails, the state comes back with exists false and every field zero, so a missing file
// compares equal to a file that was never present.
CatalogueView::FileState CatalogueView::StateOf(const std::string& path) {
    FileState s;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return s;
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = st.st_mtim;
    return s;
}

const catalogue::Catalogue& CatalogueView::Current(std::string& problem) {
    const std::string path = catalogue::CatalogueFile();
    const FileState now = StateOf(path);
    if (loaded_ && now == state_)
        return catalogue_;
    // The new state is recorded before the load is tried, so a failed read is neither retried nor
    // reported again until the file changes once more.
    state_ = now;
    loaded_ = true;
    // In a privileged program the catalogue decides what runs with the program's rights:
    // only a file beyond every other user's reach is used.
    if (std::string why; now.exists && privileged::RunsPrivileged() &&
                         !privileged::TrustedForPrivilegedUse(path, why)) {
        catalogue_ = catalogue::DefaultCatalogue();
        trusted_ = false;
        problem = "protocol catalogue not used in a privileged program: " + why +
                  "; working with the base entries only";
        return catalogue_;
    }
    // This is reached only for a file that exists and passed the trust check, or one that does not
    // exist or runs unprivileged; only a successful load marks the view trusted.
    Result<catalogue::Catalogue> read = catalogue::Load();
    if (read) {
        catalogue_ = std::move(read).value();
        trusted_ = true;
    } else {
        catalogue_ = catalogue::DefaultCatalogue();
        trusted_ = false;
        problem = "protocol catalogue " + path + " not used (" + SystemErrorText(read.error()) +
                  "); working with the base entries only";
    }
    return catalogue_;
}

}  // namespace vx::socketlayer
