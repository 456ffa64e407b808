// TLS on a remote port's connection (OpenSSL): the handshake, with the server's certificate
// checked against the system's store of authorities or a file of them that the port's name
// gives, and the server's name or address checked against the certificate.
#pragma once

#include <memory>
#include <string>

#include "engine/os/linux/remote/Transport_p.h"

namespace quillet::os::remote {

// Makes the TLS session on the connected, non-blocking `socket` to `host` within `timeoutMs`.
// `caFile` names the file of trusted authorities; empty: the system's store. Null with errno
// (ErrCertificateRejected, ErrTlsFailed, ETIMEDOUT) when no trusted session could be made;
// the socket stays the caller's either way.
std::unique_ptr<Transport> startTls(int socket, const std::string& host, const std::string& caFile,
                                    int timeoutMs);

}  // namespace quillet::os::remote
