/*
 * Runs a TLS client session over a socket that someone else owns. `startTls` loads the
 * authorities, ties the expected host to the session, and drives the handshake against one
 * deadline. The finished session moves into a `TlsTransport`, whose calls behave like those of a
 * non-blocking socket. OpenSSL reaches the socket through a BIO made here, whose callbacks turn a
 * socket that would block into a retry; `SSL_get_error` then reports it as a wait for reading or
 * writing.
 */
#include "engine/os/linux/remote/Tls_p.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>

#include "engine/os/remote/RemoteErrors_p.h"

namespace quillet::os::remote {

namespace {

using Context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using Connection = std::unique_ptr<SSL, decltype(&SSL_free)>;

int socketOf(BIO* bio) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

// EINTR counts as well: without the retry flag OpenSSL would take an interrupted call for a fatal
// error of the session.
bool wouldBlock(ssize_t result) {
  return result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

// OpenSSL's own socket writes would raise SIGPIPE in the writing thread once the peer has gone;
// these send with MSG_NOSIGNAL instead, as the pump does.
int bioWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  ssize_t sent = ::send(socketOf(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  if (wouldBlock(sent))
    BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

int bioRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  ssize_t got = ::recv(socketOf(bio), data, static_cast<std::size_t>(size), 0);
  if (wouldBlock(got))
    BIO_set_retry_read(bio);
  return static_cast<int>(got);
}

// OpenSSL flushes the BIO during the handshake and takes 0 for a failure, so flush must answer 1
// although nothing is buffered here. Other commands get 0, for unsupported.
long bioControl(BIO*, int command, long, void*) {
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

// Made once for the process, whichever thread comes first, and kept for its lifetime. If it cannot
// be made it stays null, which `startTls` reports as ENOMEM.
BIO_METHOD* socketMethod() {
  static BIO_METHOD* method = nullptr;
  static std::once_flag made;
  std::call_once(made, [] {
    method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quillet socket");
    if (!method)
      return;
    BIO_meth_set_write(method, bioWrite);
    BIO_meth_set_read(method, bioRead);
    BIO_meth_set_ctrl(method, bioControl);
  });
  return method;
}

bool isAddress(const std::string& host) {
  in6_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

class TlsTransport final : public Transport {
 public:
  TlsTransport(Context context, Connection connection)
      : context_(std::move(context)), connection_(std::move(connection)) {}

  ssize_t receive(std::uint8_t* data, std::size_t size) override {
    // `SSL_get_error` looks at the thread's error queue too, so an error left there by an earlier
    // call could make a mere wait look fatal.
    ERR_clear_error();
    int got =
        SSL_read(connection_.get(), data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    return got > 0 ? got : failed(got);
  }

  ssize_t send(const std::uint8_t* data, std::size_t size) override {
    ERR_clear_error();
    int sent =
        SSL_write(connection_.get(), data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    return sent > 0 ? sent : failed(sent);
  }

  // A single call sends our close_notify without waiting for the peer's, as its result is not
  // acted on.
  void close() override {
    ERR_clear_error();
    SSL_shutdown(connection_.get());
  }

 private:
  // A session that wants to move bytes the other way first waits as a socket that would block;
  // the peer's close_notify is the end of the connection, anything else an error of the link.
  ssize_t failed(int result) {
    switch (SSL_get_error(connection_.get(), result)) {
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        errno = EAGAIN;
        return -1;
      case SSL_ERROR_ZERO_RETURN:
        return 0;
      // A TCP connection that ends without close_notify also comes here, so a cut stream is not
      // taken for an orderly end.
      default:
        errno = EIO;
        return -1;
    }
  }

  // Members are destroyed in reverse order, so the session goes before its context.
  Context context_;
  Connection connection_;
};

// Loads the authorities to trust; false with errno.
bool trust(SSL_CTX* context, const std::string& caFile) {
  // Cleared so that an old ENOENT is not taken for this call's. A missing or unreadable file keeps
  // its own errno; other failures become ErrTlsFailed.
  errno = 0;
  if (caFile.empty() ? SSL_CTX_set_default_verify_paths(context) == 1
                     : SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) == 1)
    return true;
  if (errno != ENOENT && errno != EACCES)
    errno = ErrTlsFailed;
  return false;
}

// Drives the handshake until it is done, fails or `deadline` passes; false with errno.
bool handshake(SSL* connection, int socket, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    ERR_clear_error();
    int result = SSL_connect(connection);
    if (result == 1)
      return true;
    int error = SSL_get_error(connection, result);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      // A verify result other than OK tells a refused certificate from other handshake failures.
      errno =
          SSL_get_verify_result(connection) != X509_V_OK ? ErrCertificateRejected : ErrTlsFailed;
      return false;
    }
    // Rounded up because `poll` with 0 would return at once and count as a timeout: 0.4 ms left
    // waits 1 ms.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{socket, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    // A `poll` that fails, as on a signal, returns -1 and only leads to another round with the
    // time left worked out afresh.
    if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) == 0) {
      errno = ETIMEDOUT;
      return false;
    }
  }
}

}  // namespace

std::unique_ptr<Transport> startTls(int socket, const std::string& host, const std::string& caFile,
                                    int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  Context context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!context || !socketMethod()) {
    errno = ENOMEM;
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  // With no callback, a chain that does not verify ends the handshake. The host set below is part
  // of the same verification, so it has to be in place before the handshake starts.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  if (!trust(context.get(), caFile))
    return nullptr;
  Connection connection(SSL_new(context.get()), SSL_free);
  BIO* bio = connection ? BIO_new(socketMethod()) : nullptr;
  if (!bio) {
    errno = ENOMEM;
    return nullptr;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket)));
  BIO_set_init(bio, 1);
  // The session takes over the BIO, one reference serving both directions. The BIO's method has no
  // destroy callback, so freeing the session leaves the socket open.
  SSL_set_bio(connection.get(), bio, bio);
  // Partial writes let `send` return after some of the data, as a socket does. A repeated write
  // may then come from another address, as when the caller's buffer has been reallocated, but must
  // still begin with the same bytes.
  SSL_set_mode(connection.get(),
               SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // The certificate must be for the name or the address that the port was opened with.
  if (isAddress(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(connection.get()), host.c_str());
  } else {
    // The server name extension carries host names only, so an address is not sent in it. It lets
    // a server with several certificates pick the one for this host.
    SSL_set_tlsext_host_name(connection.get(), host.c_str());
    SSL_set1_host(connection.get(), host.c_str());
  }
  if (!handshake(connection.get(), socket, deadline))
    return nullptr;
  return std::make_unique<TlsTransport>(std::move(context), std::move(connection));
}

}  // namespace quillet::os::remote
