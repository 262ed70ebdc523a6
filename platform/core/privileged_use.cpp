/*
 * Tells whether the process runs in secure-execution mode, and whether a file may steer such a
 * process, judged by owner and write bits of the file and of its folder.
 */
#include "platform/core/privileged_use.h"

#include <sys/auxv.h>
#include <sys/stat.h>

namespace vx::privileged {

namespace {

bool OnlyRootWrites(const struct stat& st) {
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool RunsPrivileged() {
    return getauxval(AT_SECURE) != 0;
}

bool TrustedForPrivilegedUse(const std::string& path, std::string& why) {
    struct stat file {};
    if (stat(path.c_str(), &file) != 0) {
        why = path + " cannot be examined";
        return false;
    }
    if (!S_ISREG(file.st_mode) || !OnlyRootWrites(file)) {
        why = path + " is not a file only root can change";
        return false;
    }
    // The folder comes from the path's text: "/etc/x.conf" gives "/etc", "/x" gives "/", a bare
    // name gives ".".
    const auto slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat parent {};
    if (stat(folder.c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode) || !OnlyRootWrites(parent)) {
        why = path + " lies in a folder others can change";
        return false;
    }
    return true;
}

}  // namespace vx::privileged
