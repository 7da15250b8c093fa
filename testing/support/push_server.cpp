/*
 * Makes a test CA and a server certificate on disk, then runs the push service as a child process
 * that is given the certificate and key paths. certificates_ has to stay declared before server_,
 * because the server's arguments name files that the TestCertificates constructor has just
 * written. Later calls are JSON exchanges with the child.
 */
#include "testing/support/push_server.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/process.hpp"

namespace halvane::testing {

namespace {

void openssl(std::vector<std::string> args) {
  auto output = process::run(process::Command{.program = "openssl", .args = std::move(args)});
  if (!output || output->exit_code != 0) {
    throw std::runtime_error("openssl failed: " + (output ? output->stderr_bytes : output.error().to_string()));
  }
}

}  // namespace

TestCertificates::TestCertificates(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
  const auto path = [this](const char* name) { return (folder_ / name).string(); };
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", path("ca.key"),
           "-out", path("ca.pem"), "-days", "2", "-subj", "/CN=Halvane Test CA"});
  openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", path("server.key"),
           "-out", path("server.csr"), "-subj", "/CN=127.0.0.1"});
  {
    // The block closes the stream, so the text is on file before the signing step reads it.
    std::ofstream extensions(folder_ / "server.ext");
    extensions << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
  }
  openssl({"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
           "-CAcreateserial", "-out", path("server.pem"), "-days", "2", "-extfile", path("server.ext")});
}

// Reads the file anew on each call; a file that cannot be opened gives an empty string.
std::string TestCertificates::ca_pem() const {
  std::ifstream file(ca_file());
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

PushServer::PushServer(std::filesystem::path folder)
    : certificates_(folder / "certificates"),
      server_("push_server.py",
              {"--cert", certificates_.cert_file().string(), "--key", certificates_.key_file().string()},
              "stand-in push service") {
  // Needs the running server, so it is asked here in the body. If it throws, the members already
  // built are destroyed, which ends the child.
  mcs_port_ = server_.get("/_info").at("mcs_port").get<std::uint16_t>();
}

std::string PushServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

// post() throws std::runtime_error for a failed connection as well as for a status other than 200,
// so false covers both. A reply that is not JSON raises the JSON library's own exception, which
// passes through.
bool PushServer::act(const nlohmann::json& action) const {
  try {
    server_.post("/_mcs", action);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace halvane::testing
