#pragma once
// A throw-away certificate authority and a server certificate signed by it,
// made with the openssl tool at test run time, for the HTTPS peers of the
// tests. Trusting it means pointing SSL_CERT_FILE at its CA file: OpenSSL's
// default verify paths then trust the peer and verification stays on.
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace stelvane {

class EnvGuard;

struct TlsTestCertificates {
    std::string ca_file;
    std::string cert_file;
    std::string key_file;
    std::string error;  // empty when everything was made
};

// Makes <name>-ca.pem/.key and <name>.pem/.key in dir; the server certificate
// names the given subjectAltName entries ("IP:127.0.0.1,DNS:localhost").
TlsTestCertificates make_tls_test_certificates(const std::string& dir, const std::string& name = "server",
                                               const std::string& alt_names = "IP:127.0.0.1,DNS:localhost");

// The same in a folder of its own, removed with the object.
class TestCertificateAuthority final {
public:
    explicit TestCertificateAuthority(const std::string& name = "server",
                                      const std::string& alt_names = "IP:127.0.0.1,DNS:localhost");
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    bool ok() const { return files_.error.empty(); }
    const std::string& error() const { return files_.error; }
    const std::string& ca_file() const { return files_.ca_file; }
    const std::string& cert_file() const { return files_.cert_file; }
    const std::string& key_file() const { return files_.key_file; }
    const TlsTestCertificates& files() const { return files_; }

    // The arguments that hand the server certificate to a Node peer.
    std::vector<std::string> peer_args(const std::string& cert_option = "--cert",
                                       const std::string& key_option = "--key") const {
        return {cert_option, files_.cert_file, key_option, files_.key_file};
    }
    // Trusts this authority (and no other) for as long as `env` lives.
    void trust(EnvGuard& env) const;

private:
    TempDir dir_;
    TlsTestCertificates files_;
};

}  // namespace stelvane
