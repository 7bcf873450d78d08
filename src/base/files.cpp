/*
 * Reads, replaces, sets aside and protects files, reporting failure as false or nullopt with an
 * optional error text. Replacement goes through a temporary beside the target that is written,
 * synced, closed and then renamed, in that order. The temporary's name comes from random_suffix,
 * and is_temp_suffix recognises the same pattern, so that leftovers of a killed process can be
 * found later. Damaged content is kept under numbered ".corrupt" names, which the moving and the
 * copying function search in the same way.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

namespace stelvane {

namespace {

constexpr const char kTempAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTempSuffixLength = 6;

// One generator per thread needs no lock. The suffix need not be unique, because O_EXCL at the
// open detects a clash.
std::string random_suffix() {
    thread_local std::mt19937 rng{std::random_device{}()};
    // sizeof counts the closing NUL and the range includes its upper end: 63 - 2 = 61 is the index
    // of the last of the 62 characters.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kTempAlphabet - 2);
    std::string suffix(kTempSuffixLength, 'X');
    for (char& c : suffix) c = kTempAlphabet[pick(rng)];
    return suffix;
}

bool is_temp_suffix(const std::string& suffix) {
    if (suffix.size() != kTempSuffixLength) return false;
    for (const char c : suffix) {
        // strchr also finds the terminating NUL, so a NUL in the name needs its own test.
        if (!std::strchr(kTempAlphabet, c) || c == '\0') return false;
    }
    return true;
}

std::string errno_text(const std::string& step, int err) {
    return step + ": " + std::strerror(err);
}

// A write the kernel took only in part (or refused, as with ENOSPC) must end
// the save: committing it would rename a short file over the good one.
bool write_all(int fd, const std::string& data, std::string& why) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            // Interrupted before a byte was taken: p and left are unchanged, so the same piece is
            // tried again.
            if (errno == EINTR) continue;
            why = errno_text("write", errno);
            return false;
        }
        if (n == 0) {
            why = "write: no progress";
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Some file systems cannot sync a file at all; that is no failure of the data.
bool sync_failed(int fd, int& err) {
    if (::fsync(fd) == 0) return false;
    err = errno;
    return err != EINVAL && err != ENOTSUP;
}

void sync_folder(const std::string& folder) {
    // parent_dir gives an empty text for a bare file name, which here means the current folder.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);  // the rename is done; a folder that cannot sync changes nothing of it
    ::close(fd);
}

}  // namespace

std::optional<std::string> read_file(const std::string& path, std::string* error) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = f.errorString().toStdString();
        return std::nullopt;
    }
    const QByteArray data = f.readAll();
    // readAll returns what it got even when the device fails midway, so the error state is checked
    // before the data is handed out as the whole file.
    if (f.error() != QFileDevice::NoError) {
        if (error) *error = f.errorString().toStdString();
        return std::nullopt;
    }
    return data.toStdString();
}

bool write_file_atomic(const std::string& path, const std::string& data, std::string* error, bool owner_only) {
    std::string why;
    // Returns false so that a failing step can report and leave in one statement.
    const auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };

    // A settings file kept as a link (dotfile managers do that) stays a link:
    // the new content goes to where it points.
    std::string target = path;
    std::error_code ec;
    // From here on target is what gets checked and replaced; renaming onto the link itself would
    // replace the link. If resolving fails, target stays the given path.
    if (std::filesystem::is_symlink(path, ec)) {
        const auto resolved = std::filesystem::weakly_canonical(path, ec);
        if (!ec) target = resolved.string();
    }

    mode_t mode = owner_only ? 0600 : 0666;  // 0666 goes through the umask
    bool keep_mode = false;
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        // A file made read-only, or owned by another account, is not replaced
        // behind its owner's back even where the folder would allow the rename.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            return fail(errno_text("existing file " + target + " is not writable", errno));
        }
        // The rename puts a new file in place of the old one, so the old permission bits must be
        // carried over by hand; the mask drops the file type, 0100644 becoming 0644. With
        // owner_only the old mode is ignored and the result is 0600.
        if (!owner_only && S_ISREG(existing.st_mode)) {
            mode = existing.st_mode & 07777;
            keep_mode = true;
        }
    }

    std::string temp;
    int fd = -1;
    // A name already taken is the one error worth another try; any other would come back with each
    // new name.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // Beside the target, so both are in the same folder and the rename need not cross file
        // systems.
        temp = target + "." + random_suffix();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, owner_only ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) return fail(errno_text("open " + temp, errno));
    }
    if (fd < 0) return fail("open: no free temporary name beside " + target);

    // The callers build the text from errno before this runs, so the close and unlink here cannot
    // spoil the reported reason.
    const auto abandon = [&](const std::string& text) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return fail(text);
    };
    // The mode given to open passes through the umask (0666 under 022 gives 0644); fchmod sets the
    // kept mode exactly.
    if (keep_mode && ::fchmod(fd, mode) != 0) return abandon(errno_text("chmod", errno));
    if (!write_all(fd, data, why)) return abandon(why);
    int err = 0;
    // Without the sync a crash right after the rename can leave an empty file
    // behind on file systems that delay the data (ext4 with delalloc).
    if (sync_failed(fd, err)) return abandon(errno_text("fsync", err));
    const int closed = ::close(fd);
    // Cleared even when close failed, so that abandon does not close the number again; another
    // thread may have been given it by then.
    fd = -1;
    if (closed != 0) return abandon(errno_text("close", errno));
    if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(errno_text("rename", errno));
    // Syncs the folder entry, so the new name itself is on disk. The save counts as done whether
    // or not this works.
    sync_folder(parent_dir(target));
    return true;
}

// Looks for the exact name pattern: for "settings.json" it removes "settings.json.aB3xY9" but
// leaves "settings.json.corrupt", whose ending has seven letters. A folder that cannot be opened
// counts as nothing to remove.
int remove_stale_temporaries(const std::string& path) {
    const std::filesystem::path file(path);
    const std::string prefix = file.filename().string() + ".";
    std::error_code ec;
    std::filesystem::directory_iterator it(file.parent_path().empty() ? "." : file.parent_path(), ec);
    if (ec) return 0;
    int removed = 0;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.size() != prefix.size() + kTempSuffixLength || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (!is_temp_suffix(name.substr(prefix.size()))) continue;
        std::error_code kind_ec;
        // is_regular_file follows links, so a link to a regular file has to be excluded
        // separately.
        if (!entry.is_regular_file(kind_ec) || entry.is_symlink(kind_ec)) continue;
        if (::unlink(entry.path().c_str()) == 0) ++removed;
    }
    return removed;
}

std::optional<std::string> move_aside_corrupt(const std::string& path, std::string* error) {
    for (int n = 0; n < 1000; ++n) {
        // Tries "x.corrupt", then "x.corrupt.1", up to "x.corrupt.999".
        const std::string target = path + ".corrupt" + (n == 0 ? std::string() : "." + std::to_string(n));
        struct stat st {};
        // lstat does not follow links, so even a dangling link counts as a taken name.
        if (::lstat(target.c_str(), &st) == 0) continue;  // every earlier copy is kept
        // link() never replaces an existing name, so two movers cannot both take one.
        if (::link(path.c_str(), target.c_str()) != 0) {
            if (errno == EEXIST) continue;
            // Some file systems have no hard links: a plain rename then.
            if (::rename(path.c_str(), target.c_str()) == 0) return target;
            if (error) *error = errno_text("rename", errno);
            return std::nullopt;
        }
        if (::unlink(path.c_str()) != 0) {
            // The file now has two names. The new one is taken back to restore the earlier state,
            // and errno is saved first because that unlink may change it.
            const int err = errno;
            ::unlink(target.c_str());
            if (error) *error = errno_text("unlink", err);
            return std::nullopt;
        }
        return target;
    }
    if (error) *error = "too many earlier copies beside " + path;
    return std::nullopt;
}

// Walks the numbered names until it meets an equal copy or a free name. A failed write ends the
// search, as a higher number would hardly fare better.
std::optional<std::string> copy_aside_corrupt(const std::string& path, const std::string& content, std::string* error) {
    for (int n = 0; n < 1000; ++n) {
        const std::string target = path + ".corrupt" + (n == 0 ? std::string() : "." + std::to_string(n));
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) {
            // A copy that cannot be read yields nullopt, which never equals content, so the search
            // moves on to the next number.
            if (S_ISREG(st.st_mode) && read_file(target) == content) return target;
            continue;
        }
        if (!write_file_atomic(target, content, error)) return std::nullopt;
        return target;
    }
    if (error) *error = "too many earlier copies beside " + path;
    return std::nullopt;
}

bool make_dirs(const std::string& path, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // The return value of create_directories is not used, since it is false for a folder that was
    // already there too.
    if (ec || !std::filesystem::is_directory(path)) {
        if (error) *error = ec ? ec.message() : "not a directory: " + path;
        return false;
    }
    return true;
}

bool make_private_dirs(const std::string& path, std::string* error) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return true;
    const std::string parent = std::filesystem::path(path).parent_path().string();
    if (!parent.empty() && !make_dirs(parent, error)) return false;
    // Created with its mode: never open to others, not even for a moment.
    const bool made = QDir().mkdir(QString::fromStdString(path),
                                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // mkdir also fails when someone else created the folder since the first check; that is
    // accepted as success.
    if (!made && !std::filesystem::is_directory(path, ec)) {
        if (error) *error = "cannot create folder " + path;
        return false;
    }
    return true;
}

bool restrict_to_owner(const std::string& path, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    // A link is refused here because the permissions call below would follow it and change the
    // file it points to. This return leaves *error untouched.
    if (ec || !fs::exists(status) || fs::is_symlink(status)) return false;
    const fs::perms others = fs::perms::group_all | fs::perms::others_all;
    if ((status.permissions() & others) == fs::perms::none) return false;
    // Removes just these bits and keeps the owner's: 0755 becomes 0700, 0644 becomes 0600.
    fs::permissions(path, others, fs::perm_options::remove, ec);
    if (ec) {
        if (error) *error = ec.message();
        return false;
    }
    return true;
}

bool append_private_file(const std::string& path, const std::string& data, std::string* error) {
    QFile f(QString::fromStdString(path));
    // The permissions apply when the open creates the file; an existing one keeps its mode. The
    // flush hands Qt's buffer to the system here, so that a full disk shows as a failure instead
    // of going unnoticed when f is destroyed.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        f.write(data.data(), static_cast<qint64>(data.size())) != static_cast<qint64>(data.size()) || !f.flush()) {
        if (error) *error = f.errorString().toStdString();
        return false;
    }
    return true;
}

// Follows links; an error while looking, such as a folder that may not be searched, reads as
// false.
bool file_exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

bool dir_exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

std::string path_join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    // An absolute b replaces a: "/data" joined with "/tmp/x" gives "/tmp/x".
    return (std::filesystem::path(a) / b).string();
}

// Works on the text alone: "a.txt" gives "", "/a/b" gives "/a".
std::string parent_dir(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

}  // namespace stelvane
