/*
 * Makes a short-lived CA and server certificate, claims a fixed port when one is asked for, and
 * runs the provider backend as a child process. ProviderBackend's members are built in the order
 * they are declared, and the server comes last because its arguments need the script and the
 * certificates. Destruction runs in reverse, so the child has ended before the port lock is
 * released. Tests then steer the child through the script file and its HTTP endpoints.
 */
#include "testing/support/provider_backend.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/fs.hpp"
#include "base/process.hpp"

namespace halvane::testing {
namespace {

// Throws both when the tool cannot be run and when it exits with a code other than 0; in the
// second case the message carries its stderr.
void run_openssl(std::vector<std::string> args) {
  auto ran = process::run(process::Command{"openssl", std::move(args)});
  if (!ran || ran->exit_code != 0) {
    throw std::runtime_error("openssl failed: " + (ran ? ran->stderr_bytes : ran.error().to_string()));
  }
}

void write(const std::filesystem::path& file, std::string_view text) {
  if (auto written = fs::write_file_atomic(file, text, 0600); !written) {
    throw std::runtime_error(written.error().to_string());
  }
}

const std::filesystem::path& with_empty_script(const std::filesystem::path& script) {
  write(script, "{}");
  return script;
}

}  // namespace

TestCertificates make_test_certificates(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const auto at = [&](const char* name) { return (folder / name).string(); };
  // CA:TRUE and keyCertSign mark this certificate as one that may sign others. -nodes leaves the
  // key unencrypted, so openssl does not stop to ask for a passphrase.
  run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
               "-subj", "/CN=Halvane Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
               "keyUsage=critical,keyCertSign", "-keyout", at("ca.key"), "-out", at("ca.pem")});
  run_openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=127.0.0.1",
               "-keyout", at("server.key"), "-out", at("server.csr")});
  // The signing step takes its extensions from this file, so it must exist first. Clients that
  // check an IP address look for it in subjectAltName, not in the common name.
  write(folder / "server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n");
  run_openssl({"x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
               "-CAcreateserial", "-days", "2", "-extfile", at("server.ext"), "-out", at("server.pem")});
  return TestCertificates{folder};
}

namespace {

// Whether a listener could bind 127.0.0.1:`port` now (as the backend does, with SO_REUSEADDR).
bool port_free(std::uint16_t port) {
  // The probe binds but never listens, and closing it gives the port back at once. A socket that
  // cannot be made counts as a taken port, so the caller keeps waiting.
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const int on = 1;
  ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(probe);
  return bound;
}

}  // namespace

MachinePortLock::MachinePortLock(std::uint16_t port) {
  const std::string path = "/tmp/halvane-test-port-" + std::to_string(port) + ".lock";
  // O_NOFOLLOW refuses a link at this name in the shared /tmp. O_CLOEXEC keeps the descriptor out
  // of programs started later, which would otherwise hold the lock for as long as they run.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  // Blocks without a time limit until the other holder closes its descriptor or ends; a signal
  // only restarts the wait.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Saved first, because close() may change errno.
    const int err = errno;
    ::close(fd_);
    throw std::runtime_error("cannot lock " + path + ": " + std::strerror(err));
  }
  // The limit starts once the lock is held, so waiting for other holders does not use it up. The
  // destructor does not run when a constructor throws, so the failure path closes the descriptor
  // itself.
  const auto give_up = std::chrono::steady_clock::now() + kPortWait;
  while (!port_free(port)) {
    if (std::chrono::steady_clock::now() > give_up) {
      ::close(fd_);
      throw std::runtime_error("port " + std::to_string(port) + " stayed taken by another process");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

MachinePortLock::~MachinePortLock() { ::close(fd_); }

// Port 0 needs no lock, as the system then picks a free port. make_optional builds the lock in
// place, since it can be neither copied nor moved.
ProviderBackend::ProviderBackend(std::filesystem::path folder, std::uint16_t port, std::uint16_t relay_port)
    : port_lock_(port == 0 ? std::nullopt : std::make_optional<MachinePortLock>(port)),
      script_(folder / "provider-backend.json"),
      certificates_(make_test_certificates(folder / "tls")),
      server_("provider_backend.py",
              {"--script", with_empty_script(script_).string(), "--tls-dir", certificates_.folder.string(), "--port",
               std::to_string(port), "--relay-port", std::to_string(relay_port)},
              "provider backend") {}

std::string ProviderBackend::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

std::uint16_t ProviderBackend::sse_port() const {
  return server_.get("/_info").at("sse_port").get<std::uint16_t>();
}

void ProviderBackend::script(const nlohmann::json& script) const { write(script_, script.dump()); }

nlohmann::json ProviderBackend::requests(std::string_view route) const {
  nlohmann::json matching = nlohmann::json::array();
  for (const auto& request : requests()) {
    // Method and path must match exactly, with one space between them: "GET /api" does not select
    // "GET /api/x".
    if (request.at("method").get<std::string>() + " " + request.at("path").get<std::string>() == route) {
      matching.push_back(request);
    }
  }
  return matching;
}

void ProviderBackend::send_event(std::string_view name, const nlohmann::json& data) const {
  server_.post("/_events", {{"eventName", name}, {"data", data}});
}

}  // namespace halvane::testing
