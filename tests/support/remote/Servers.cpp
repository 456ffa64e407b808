/*
 * Starts real server programs as child processes and checks that each is listening before a test
 * gets to use it. Child does the process work: it forks, kills the whole group and looks up the
 * listening socket in /proc, so the code needs Linux. Ser2net picks a port itself and retries with
 * a new one, while PyserialServer lets the system choose and reads the number from the child's
 * output. Both constructors throw when the server does not come up.
 */
#include "tests/support/remote/Servers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quillet::test {

namespace {

// Finds pyserial's example server, plain or compressed as Debian ships documentation, binds
// it to 127.0.0.1 and a free port (it would take every interface and port 2217), prints the
// port and runs the example as it stands.
constexpr const char* kPyserialLauncher = R"(
import glob, gzip, socket, sys
found = sorted(glob.glob('/usr/share/doc/python3-serial/examples/rfc2217_server.py*'))
if not found:
    sys.exit('pyserial example rfc2217_server.py not found: run scripts/install-deps')
path = found[0]
source = gzip.open(path).read() if path.endswith('.gz') else open(path, 'rb').read()
bind = socket.socket.bind
def loopback_bind(self, address):
    bind(self, ('127.0.0.1', 0))
    print(self.getsockname()[1], flush=True)
socket.socket.bind = loopback_bind
sys.argv = [path, 'loop://']
exec(compile(source, path, 'exec'), {'__name__': '__main__'})
)";

// The inode of the socket listening at `port` in one of the kernel's tables, or empty.
std::string listenerIn(const char* table, int port) {
  std::ifstream file(table);
  std::string line;
  std::getline(file, line);
  // Ports stand in the table as four hex digits after the address, so 2217 becomes :08A9 and
  // matches a local address of 0100007F:08A9. The colon ties the match to the whole port field.
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    // State 0A is a listening socket; without this test a connection using the same local port
    // would match too.
    if (state == "0A" && local.ends_with(wanted))
      return inode;
  }
  return {};
}

// An open socket shows in /proc/PID/fd as a link whose text is socket:[INODE]. Only this one
// process is searched, not others of its group; a folder that cannot be opened gives false.
bool holdsSocket(pid_t pid, const std::string& inode) {
  const std::string wanted = "socket:[" + inode + "]";
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (std::filesystem::read_symlink(entry.path(), error).string() == wanted)
      return true;
  }
  return false;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, int outputFd) {
  // Built before fork(), because allocating memory in the child is not async-signal-safe. The
  // pointers lead into argv, so no strings are copied.
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0)
    throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // PR_SET_PDEATHSIG acts only on a death that comes after it is set. If the parent died between
    // fork() and that call, the child already has another parent and no signal would come, so it
    // leaves by itself.
    if (::getppid() != parent)
      ::_exit(127);
    // dup2() makes copies without the close-on-exec flag, so a pipe opened with O_CLOEXEC survives
    // the exec as standard output while its original closes.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(outputFd >= 0 ? outputFd : null, 1);
    ::dup2(null, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);
}

Child::~Child() {
  kill();
}

void Child::kill() {
  // To kill(), a target of -1 means every process the caller may signal, so the calls below must
  // not run once pid_ is -1. It also lets the destructor follow an earlier kill().
  if (pid_ <= 0)
    return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool Child::listensOn(int port, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Zero from waitpid() means the child still runs, so a server that exits early ends the wait
  // before the limit.
  while (std::chrono::steady_clock::now() < deadline && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::string inode = listenerIn(table, port);
      // Whoever holds the port decides the answer: another process there gives false without
      // further waiting.
      if (!inode.empty())
        return holdsSocket(pid_, inode);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int unusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 in the zeroed address makes the system pick one, and getsockname() tells which. Closing
  // the socket gives the port back, so it is free but not reserved.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

Ser2net::Ser2net(Accepter accepter, const std::string& device, Ser2netOptions options)
    : accepter_(accepter), options_(std::move(options)) {
  // A port found free may be taken by a parallel test before ser2net binds it: try another.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (start(device))
      return;
  }
  throw std::runtime_error("ser2net does not listen: is it installed (scripts/install-deps)?");
}

bool Ser2net::start(const std::string& device) {
  port_ = unusedPort();
  pidFile_ =
      "/tmp/quillet-ser2net-" + std::to_string(::getpid()) + "-" + std::to_string(port_) + ".pid";
  const std::string tls = options_.tls ? "ssl(key=" + options_.tls->key() +
                                             ",cert=" + options_.tls->certificate() + "),"
                                       : "";
  const std::string accepter =
      (accepter_ == Accepter::Rfc2217 ? "telnet(rfc2217)," : "") + tls + "tcp";
  child_ = std::make_unique<Child>(std::vector<std::string>{
      "ser2net", "-n", "-u", "-P", pidFile_, "-Y",
      "connection: &port#"
      "  accepter: " +
          accepter + ",127.0.0.1," + std::to_string(port_) +
          "#"
          "  connector: serialdev," +
          device +
          ",9600n81,local#"
          "  options:#"
          "    kickolduser: " +
          (options_.kickOldUser ? "true" : "false") + "#" +
          (options_.banner.empty() ? "" : "    banner: \"" + options_.banner + "\"#") +
          // Sends what the terminal gives at once, instead of waiting a few characters' time
          // for more: every read becomes a segment of its own.
          "    chardelay: false"});
  if (child_->listensOn(port_))
    return true;
  // SIGKILL leaves ser2net no chance to remove its pid file, so that is done here.
  child_->kill();
  ::unlink(pidFile_.c_str());
  return false;
}

Ser2net::~Ser2net() {
  child_->kill();
  ::unlink(pidFile_.c_str());
}

std::string Ser2net::url() const {
  return std::string(accepter_ == Accepter::Rfc2217 ? "rfc2217" : "socket") +
         (options_.tls ? "s" : "") + "://127.0.0.1:" + std::to_string(port_);
}

TestCertificate::TestCertificate(const std::string& altNames) {
  char folder[] = "/tmp/quillet-tls-XXXXXX";
  if (!::mkdtemp(folder))
    throw std::runtime_error("mkdtemp failed");
  // Set before the command is built, because key() and certificate() derive their paths from it.
  folder_ = folder;
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=quillet-test"
      " -addext subjectAltName=" +
      altNames + " -keyout " + key() + " -out " + certificate() + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("openssl could not make a test certificate: is it installed?");
}

TestCertificate::~TestCertificate() {
  std::error_code error;
  std::filesystem::remove_all(folder_, error);
}

PyserialServer::PyserialServer() {
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  child_ = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/python3", "-u", "-c", kPyserialLauncher}, output[1]);
  ::close(output[1]);
  std::string line;
  pollfd wait{output[0], POLLIN, 0};
  char c = 0;
  // Reads up to the line end. The parent has closed its write end, so a child that dies ends the
  // loop with an end of file; ten seconds without a byte end it too. With nothing read the port
  // becomes 0, which leads to the exception below.
  while (::poll(&wait, 1, 10000) > 0 && ::read(output[0], &c, 1) == 1 && c != '\n')
    line += c;
  ::close(output[0]);
  port_ = line.empty() ? 0 : std::stoi(line);
  if (port_ <= 0 || !child_->listensOn(port_))
    throw std::runtime_error(
        "pyserial's rfc2217_server.py did not start: is python3-serial installed?");
}

}  // namespace quillet::test
