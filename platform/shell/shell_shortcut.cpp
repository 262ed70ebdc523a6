/*
 * Writes and reads freedesktop desktop entries and launches them. CreateShortcut quotes the target
 * and each argument for Exec, escapes every value and writes the file atomically. ReadShortcut
 * undoes this with UnescapeValue first and ParseExec second, and LaunchShortcut hands the result
 * to StartDetached. The two layers must be undone in that order, or the backslashes that
 * QuoteArgument adds are lost.
 */
#include "platform/shell/shell_shortcut.h"

#include <unistd.h>

#include <cerrno>

#include "platform/core/file_lock.h"
#include "platform/shell/shell_launch.h"

namespace vx::shell {
namespace {

constexpr const char* kGroup = "[Desktop Entry]";

// Desktop entry string values escape backslashes and control characters.
std::string EscapeValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string UnescapeValue(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end is kept as it is, and any other escaped character, '\'
        // included, comes out as itself; "\s" becomes a blank, though EscapeValue never writes it.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        switch (c) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Every argument of Exec is quoted, so blanks and reserved characters need no case of
// their own; inside quotes '"', '`', '$' and '\' take a backslash, and '%' is doubled
// because a single one starts a field code.
std::string QuoteArgument(const std::string& arg) {
    // For example, a$b% becomes "a\$b%%"; EscapeValue later doubles that backslash in the file,
    // and reading it back gives a$b% again.
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        if (c == '%')
            out += '%';
        out += c;
    }
    return out + "\"";
}

// Splits an Exec value into arguments; field codes such as %f are dropped, "%%" is '%'.
std::vector<std::string> ParseExec(const std::string& exec) {
    std::vector<std::string> args;
    std::string current;
    bool inArg = false, quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (quoted) {
            // Inside quotes a backslash takes the next character literally and a single '%' is
            // kept, so only "%%" is folded.
            if (c == '\\' && i + 1 < exec.size()) {
                current += exec[++i];
            } else if (c == '"') {
                quoted = false;
            } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
                current += '%';
                ++i;
            } else {
                current += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (inArg)
                args.push_back(current);
            current.clear();
            inArg = false;
            continue;
        }
        inArg = true;
        // A quote in the middle of a word continues the same argument, so ab"c d" gives the one
        // argument "abc d"; an empty pair still yields an empty argument because inArg is already
        // set.
        if (c == '"') {
            quoted = true;
        } else if (c == '%' && i + 1 < exec.size()) {
            if (exec[++i] == '%')
                current += '%';
        } else {
            current += c;
        }
    }
    if (inArg)
        args.push_back(current);
    return args;
}

// "/usr/bin/game" gives "/usr/bin", "/game" gives "/", and a bare name gives empty, which
// CreateShortcut takes as no Path key.
std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::vector<std::string> SplitArguments(const std::string& text) {
    std::vector<std::string> args;
    std::string current;
    bool inArg = false, quoted = false;
    // There are no escapes here: a quote always toggles, so a literal quote cannot be passed, and
    // "" yields an empty argument.
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            inArg = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArg)
                args.push_back(current);
            current.clear();
            inArg = false;
        } else {
            current += c;
            inArg = true;
        }
    }
    if (inArg)
        args.push_back(current);
    return args;
}

std::string ShortcutFile(const std::string& linkPath) {
    auto slash = linkPath.rfind('/');
    auto dot = linkPath.rfind('.');
    // A dot right after the last slash starts a hidden name, not an extension: "dir/game.lnk"
    // gives "dir/game.desktop", "dir/.cfg" gives "dir/.cfg.desktop", and the dot in "a.b/c" is
    // ignored.
    bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? linkPath.substr(0, dot) : linkPath) + ".desktop";
}

Status CreateShortcut(const std::string& target, const std::string& arguments,
                      const std::string& linkPath, const std::string& description) {
    if (target.empty())
        return Status::Fail(EINVAL);
    std::string exec = QuoteArgument(target);
    for (const auto& arg : SplitArguments(arguments)) exec += " " + QuoteArgument(arg);
    std::string text = std::string(kGroup) + "\nType=Application\n";
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole target becomes the
    // name.
    std::string name = target.substr(target.rfind('/') + 1);
    text += "Name=" + EscapeValue(name) + "\n";
    if (!description.empty())
        text += "Comment=" + EscapeValue(description) + "\n";
    text += "Exec=" + EscapeValue(exec) + "\n";
    std::string folder = FolderOf(target);
    if (!folder.empty())
        text += "Path=" + EscapeValue(folder) + "\n";
    // The file is saved with mode 0755, and on failure the errno left by WriteFileAtomically
    // becomes the error.
    if (!WriteFileAtomically(ShortcutFile(linkPath), text, 0755)) {
        return Status::Fail(static_cast<ErrorCode>(errno));
    }
    return Status();
}

Result<Shortcut> ReadShortcut(const std::string& file) {
    std::string text;
    if (!ReadWholeFile(file, text))
        return Result<Shortcut>::Fail(static_cast<ErrorCode>(errno));
    Shortcut shortcut;
    bool inGroup = false, haveExec = false;
    size_t start = 0;
    // The "<=" lets a last line without a newline be read; a trailing newline yields one empty
    // line, which is skipped.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // Keys of any other group, and lines before the first header, are ignored.
            inGroup = line == kGroup;
            continue;
        }
        auto eq = line.find('=');
        if (!inGroup || eq == std::string::npos)
            continue;
        // Only blanks next to '=' are trimmed. A later Exec, Path or Comment line replaces an
        // earlier one, and Name and all other keys are not read.
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        std::string value = line.substr(eq + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        value = UnescapeValue(value);
        if (key == "Exec") {
            shortcut.command = ParseExec(value);
            haveExec = true;
        } else if (key == "Path") {
            shortcut.workDir = value;
        } else if (key == "Comment") {
            shortcut.description = value;
        }
    }
    // An Exec that parses to nothing, such as one holding only field codes, counts as missing.
    if (!haveExec || shortcut.command.empty())
        return Result<Shortcut>::Fail(EINVAL);
    return shortcut;
}

Result<uint32_t> LaunchShortcut(const std::string& file) {
    auto shortcut = ReadShortcut(file);
    if (!shortcut)
        return Result<uint32_t>::Fail(shortcut.error());
    return StartDetached(shortcut->command, shortcut->workDir);
}

Result<uint32_t> LaunchViaShortcut(const std::string& target, const std::string& folder) {
    std::string link = folder;
    if (!link.empty() && link.back() != '/')
        link += '/';
    // An empty folder gives a relative "temp.desktop" in the current folder. ShortcutFile keeps
    // that name unchanged, and the file stays behind after the launch.
    link += "temp.desktop";
    unlink(link.c_str());
    auto created = CreateShortcut(target, {}, link, {});
    if (!created)
        return Result<uint32_t>::Fail(created.error());
    return LaunchShortcut(link);
}

}  // namespace vx::shell
