#pragma once
// Runs tests/fixtures/storage/fernet_peer.py: Python's cryptography.fernet,
// hashlib and json as the independent reading of the session file. Jobs go in
// one batch because every start of Python with cryptography costs seconds.
#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <string>

#include "base/json.h"
#include "base/py_json.h"

namespace stelvane {

inline const std::string kFernetPeer = std::string(STELVANE_TEST_FIXTURES) + "/storage/fernet_peer.py";

inline std::string b64(const std::string& bytes) {
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}
inline std::string unb64(const Json& text) {
    return QByteArray::fromBase64(QByteArray::fromStdString(text.get<std::string>())).toStdString();
}

// One result object per job; an empty array when Python failed (see *error).
inline Json run_fernet_peer(const Json& jobs, std::string* error = nullptr) {
    QProcess process;
    process.start("python3", QStringList{QString::fromStdString(kFernetPeer)});
    process.write(QByteArray::fromStdString(py_dumps(jobs)));
    process.closeWriteChannel();
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        if (error) *error = process.readAllStandardError().toStdString();
        return Json::array();
    }
    Json results = py_loads(process.readAllStandardOutput().toStdString());
    return results.is_array() ? results : Json::array();
}

inline Json key_job(const std::string& secret, const std::string& names) {
    return {{"op", "key"}, {"secret", secret}, {"names", names}};
}
inline Json decrypt_job(const std::string& secret, const std::string& names, const std::string& token) {
    return {{"op", "decrypt"}, {"secret", secret}, {"names", names}, {"token", token}};
}
inline Json encrypt_job(const std::string& secret, const std::string& names, const std::string& plain) {
    return {{"op", "encrypt"}, {"secret", secret}, {"names", names}, {"plain", b64(plain)}};
}
inline Json encrypt_dumps_job(const std::string& secret, const std::string& names, const std::string& json_text) {
    return {{"op", "encrypt"}, {"secret", secret}, {"names", names}, {"json", json_text}};
}
inline Json dumps_job(const std::string& json_text) {
    return {{"op", "dumps"}, {"json", json_text}};
}

}  // namespace stelvane
