#include "testing/support/update_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "testing/support/sandbox.hpp"

extern char** environ;

namespace halvane::testing {
namespace {

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

std::string read_text(const std::filesystem::path& path) {
  auto text = fs::read_file_no_follow(path);
  if (!text) throw std::runtime_error(text.error().to_string());
  return *text;
}

void run_minisign(std::vector<std::string> args) {
  auto ran = process::run(process::Command{"minisign", std::move(args)});
  if (!ran || ran->exit_code != 0) {
    throw std::runtime_error("minisign failed: " + (ran ? ran->stderr_bytes : ran.error().to_string()));
  }
}

}  // namespace

std::filesystem::path testing_script(std::string_view name) {
  const std::filesystem::path relative = std::filesystem::path("testing") / name;
  if (const char* source = std::getenv("HALVANE_SOURCE_DIR")) return std::filesystem::path(source) / relative;
  for (auto dir = bin_dir(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / relative)) return dir / relative;
  }
  throw std::runtime_error(relative.string() + " not found; set HALVANE_SOURCE_DIR");
}

UpdateServer::UpdateServer(std::filesystem::path folder) : script_(std::move(folder) / "update-host.json") {
  script(nlohmann::json::object());
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const std::string server = testing_script("update_server.py").string();
  std::vector<std::string> args = {"python3", server, "--script", script_.string()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start python3 " + server);
  }
  const std::string line = read_line(out[0]);
  ::close(out[0]);
  if (!line.starts_with("LISTENING ")) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("update host did not start: \"" + line + "\"");
  }
  port_ = static_cast<std::uint16_t>(std::stoi(line.substr(10)));
}

UpdateServer::~UpdateServer() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string UpdateServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void UpdateServer::script(const nlohmann::json& script) const {
  if (auto written = fs::write_file_atomic(script_, script.dump(), 0600); !written) {
    throw std::runtime_error(written.error().to_string());
  }
}

nlohmann::json UpdateServer::requests() const {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot reach the update host");
  }
  const std::string request = "GET /_requests HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  std::string response;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) response.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto body = response.find("\r\n\r\n");
  if (body == std::string::npos) throw std::runtime_error("update host answered: " + response);
  return nlohmann::json::parse(response.substr(body + 4));
}

MinisignKey::MinisignKey(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
  run_minisign({"-G", "-W", "-p", (folder_ / "key.pub").string(), "-s", (folder_ / "key.sec").string()});
}

std::string MinisignKey::public_key() const { return read_text(folder_ / "key.pub"); }

std::string MinisignKey::sign(const std::filesystem::path& file) const {
  const auto signature = folder_ / (file.filename().string() + ".minisig");
  run_minisign({"-S", "-s", (folder_ / "key.sec").string(), "-m", file.string(), "-x", signature.string()});
  return read_text(signature);
}

}  // namespace halvane::testing
