#include "base/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <filesystem>

namespace stelvane {

std::optional<std::string> read_file(const std::string& path, std::string* error) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = f.errorString().toStdString();
        return std::nullopt;
    }
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        if (error) *error = f.errorString().toStdString();
        return std::nullopt;
    }
    return data.toStdString();
}

bool write_file_atomic(const std::string& path, const std::string& data, std::string* error, bool owner_only) {
    QSaveFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly)) {
        if (error) *error = f.errorString().toStdString();
        return false;
    }
    if (owner_only) f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (f.write(data.data(), static_cast<qint64>(data.size())) != static_cast<qint64>(data.size())) {
        if (error) *error = f.errorString().toStdString();
        f.cancelWriting();
        return false;
    }
    if (!f.commit()) {
        if (error) *error = f.errorString().toStdString();
        return false;
    }
    return true;
}

bool make_dirs(const std::string& path, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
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
    if (ec || !fs::exists(status) || fs::is_symlink(status)) return false;
    const fs::perms others = fs::perms::group_all | fs::perms::others_all;
    if ((status.permissions() & others) == fs::perms::none) return false;
    fs::permissions(path, others, fs::perm_options::remove, ec);
    if (ec) {
        if (error) *error = ec.message();
        return false;
    }
    return true;
}

bool append_private_file(const std::string& path, const std::string& data, std::string* error) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        f.write(data.data(), static_cast<qint64>(data.size())) != static_cast<qint64>(data.size()) || !f.flush()) {
        if (error) *error = f.errorString().toStdString();
        return false;
    }
    return true;
}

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
    return (std::filesystem::path(a) / b).string();
}

std::string parent_dir(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

}  // namespace stelvane
