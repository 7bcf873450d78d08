#pragma once

class QSslConfiguration;

namespace stelvane {

// TLS settings of the program's Qt sockets. Qt reads the system's trusted
// roots from its own list of folders and ignores OpenSSL's SSL_CERT_FILE and
// SSL_CERT_DIR; the blocking HTTP client (OpenSSL's default verify paths)
// honours them. So that both trust the same roots, a Qt client configuration
// adds the certificates those variables name to the system roots.
// Verification of the peer stays on. The variables are read on first use.

QSslConfiguration tls_client_configuration();

}  // namespace stelvane
