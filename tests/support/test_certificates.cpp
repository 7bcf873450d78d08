/*
 * Drives the openssl command line in one folder: a self-signed CA, then a server key with its
 * signing request, then a certificate signed by that CA. The last step reads files from the first
 * two, so a failure ends the chain at once, with the message in error and the paths left empty.
 * The class runs this once in its own temporary folder, and trust() passes the CA path to the
 * environment guard.
 */
#include "support/test_certificates.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

#include "support/env_guard.h"

namespace stelvane {

namespace {

bool run_openssl(const QStringList& args, const std::string& dir, std::string& error) {
    QProcess process;
    process.setWorkingDirectory(QString::fromStdString(dir));
    process.start("openssl", args);
    // The wait also fails when the program could not start, so a missing openssl tool is reported
    // here too.
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        error = "openssl " + args.join(' ').toStdString() + ": " + process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

}  // namespace

TlsTestCertificates make_tls_test_certificates(const std::string& dir, const std::string& name,
                                               const std::string& alt_names) {
    TlsTestCertificates out;
    const QString n = QString::fromStdString(name);
    // -nodes leaves the keys unencrypted, so openssl does not stop to ask for a passphrase.
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    if (!run_openssl(QStringList{"req", "-x509"} + ec +
                         QStringList{"-keyout", n + "-ca.key", "-out", n + "-ca.pem", "-days", "2", "-subj",
                                     "/CN=Stelvane Test CA " + n, "-addext", "basicConstraints=critical,CA:TRUE",
                                     "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                     dir, out.error) ||
        !run_openssl(QStringList{"req"} + ec +
                         QStringList{"-keyout", n + ".key", "-out", n + ".csr", "-subj", "/CN=stelvane-test-peer"},
                     dir, out.error)) {
        return out;
    }
    {
        // The inner block closes ext, which flushes it to disk before openssl reads it through
        // -extfile.
        QFile ext(QString::fromStdString(dir + "/" + name + ".ext"));
        if (!ext.open(QIODevice::WriteOnly)) {
            out.error = "cannot write " + ext.fileName().toStdString();
            return out;
        }
        ext.write(
            ("subjectAltName=" + alt_names + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n").c_str());
    }
    if (!run_openssl({"x509", "-req", "-in", n + ".csr", "-CA", n + "-ca.pem", "-CAkey", n + "-ca.key",
                      "-CAcreateserial", "-out", n + ".pem", "-days", "2", "-extfile", n + ".ext"},
                     dir, out.error)) {
        return out;
    }
    out.ca_file = dir + "/" + name + "-ca.pem";
    out.cert_file = dir + "/" + name + ".pem";
    out.key_file = dir + "/" + name + ".key";
    return out;
}

// dir_ is declared before files_, so the folder already exists when the certificates are written
// into it.
TestCertificateAuthority::TestCertificateAuthority(const std::string& name, const std::string& alt_names)
    : files_(make_tls_test_certificates(dir_.path(), name, alt_names)) {}

void TestCertificateAuthority::trust(EnvGuard& env) const {
    env.set("SSL_CERT_FILE", files_.ca_file);
}

}  // namespace stelvane
