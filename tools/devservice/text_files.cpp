/*
 * Whole-file text I/O: ReadFile streams the file into a string, and WriteFile writes a temporary
 * named with the process id beside the target, then renames it over the target, removing the
 * temporary if that fails.
 */
#include "tools/devservice/text_files.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace vx::devservice {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush())
            return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace vx::devservice
