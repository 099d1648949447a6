/*
 * Turns start at login on and off through a desktop entry file, whose presence as a regular file
 * is the whole state. Enabling builds the text, with each part of the command line quoted, writes
 * it to a temporary file in the same folder and renames that over the entry. Disabling removes the
 * file. Failures come back as text in the returned value.
 */
#include "session/autostart_entry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace qm::session {

namespace fs = std::filesystem;

namespace {

std::string system_text(std::string_view what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// A write may take only part of the bytes, so it loops on the rest. An interrupted call is
// retried; any other error, or a write of zero bytes, fails.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// Two layers of escaping apply: the quoting of the argument and, on top of it, that of the entry's
// string values. So a$b becomes "a\\$b", with two backslashes in the file. An empty argument
// yields a pair of quotes and so stays an argument.
std::expected<std::string, std::string> exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        switch (c) {
            case '\n':
            case '\r':
            case '\0':
                return std::unexpected("an Exec argument cannot hold a line break or NUL");
            case '"':
            case '`':
            case '$':
                quoted += "\\\\";  // the quoting backslash, itself escaped for the string value
                quoted += c;
                break;
            case '\\':
                // One backslash becomes two for the quoting, and each of those two again for the
                // string value: four in all.
                quoted += "\\\\\\\\";
                break;
            case '%':
                // A single percent sign would start a field code, which the launcher expands.
                quoted += "%%";
                break;
            default:
                quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

AutostartEntry::AutostartEntry(fs::path file, std::string product_name, std::string executable,
                               std::vector<std::string> arguments)
    : file_(std::move(file)),
      product_name_(std::move(product_name)),
      executable_(std::move(executable)),
      arguments_(std::move(arguments)) {}

std::expected<fs::path, std::string> AutostartEntry::default_file(std::string_view product_name) {
    fs::path config;
    // A relative or empty value is passed over like an unset one, and HOME is tried next.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        config = fs::path(home) / ".config";
    } else {
        return std::unexpected("no configuration folder: neither XDG_CONFIG_HOME nor HOME is set");
    }
    return config / "autostart" / (std::string(product_name) + ".desktop");
}

std::expected<std::string, std::string> AutostartEntry::contents() const {
    auto exec = exec_argument(executable_);
    if (!exec) {
        return std::unexpected(exec.error());
    }
    // The executable is quoted like the arguments, so a path with spaces stays one word.
    std::string line = *exec;
    for (const auto& argument : arguments_) {
        auto quoted = exec_argument(argument);
        if (!quoted) {
            return std::unexpected(quoted.error());
        }
        line += ' ';
        line += *quoted;
    }
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=";
    text += product_name_;
    text += "\nComment=";
    text += product_name_;
    text += " at login\nExec=";
    text += line;
    text += "\nStartupNotify=false\nTerminal=false\n";
    return text;
}

std::expected<bool, std::string> AutostartEntry::is_enabled() const {
    std::error_code error;
    const auto status = fs::status(file_, error);
    // A missing file is no failure: it means that the entry is off.
    if (error && error != std::errc::no_such_file_or_directory) {
        return std::unexpected("cannot read the autostart entry: " + error.message());
    }
    return fs::is_regular_file(status);
}

// Safe to repeat: an existing folder is no error, and the rename replaces an earlier entry.
std::expected<void, std::string> AutostartEntry::enable() const {
    auto text = contents();
    if (!text) {
        return std::unexpected(text.error());
    }
    std::error_code error;
    fs::create_directories(file_.parent_path(), error);
    if (error) {
        return std::unexpected("cannot create the autostart folder: " + error.message());
    }
    std::string name = ".";
    name += file_.filename().string();
    name += ".XXXXXX";
    // In the entry's own folder, since a rename cannot cross file systems; readers see the old
    // entry or the complete new one, never a part.
    std::string temporary = file_.parent_path() / name;
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return std::unexpected(system_text("cannot write the autostart entry", errno));
    }
    // mkstemp creates the file with mode 0600, hence the fchmod. The steps stop at the first
    // failure, which leaves its errno; fsync comes before the rename so that the new name does not
    // point to unwritten data.
    const bool written = ::fchmod(fd, 0644) == 0 && write_all(fd, *text) && ::fsync(fd) == 0;
    // Saved now because close may overwrite errno.
    const int write_error = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), file_.c_str()) != 0) {
        // When the writing succeeded, the failure is the rename's, and errno must be read before
        // unlink can change it.
        const int error_number = written ? errno : write_error;
        ::unlink(temporary.c_str());
        return std::unexpected(system_text("cannot write the autostart entry", error_number));
    }
    return {};
}

std::expected<void, std::string> AutostartEntry::disable() const {
    // An entry that is already gone counts as success, so disabling twice is fine.
    if (::unlink(file_.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(system_text("cannot remove the autostart entry", errno));
    }
    return {};
}

}  // namespace qm::session
