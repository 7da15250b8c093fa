/*
 * Starts a Python script as a child process, learns its port from the first line it prints, and
 * exchanges JSON with it over HTTP on the loopback address. The constructor returns only after
 * that line has arrived, so get() and post() can be used at once. Both go through exchange(),
 * which opens a new connection per call and throws when the status is not 200. The destructor
 * sends SIGTERM and waits until the child has ended.
 */
#include "testing/support/python_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "testing/support/sandbox.hpp"

extern char** environ;

namespace halvane::testing {
namespace {

// Stops at a newline, at end of file or on an error, and returns what came before it, which may be
// nothing.
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

}  // namespace

std::filesystem::path testing_script(std::string_view name) {
  const std::filesystem::path relative = std::filesystem::path("testing") / name;
  // The variable wins, and its path is not checked for existence. Without it the search climbs
  // from bin_dir(): for /src/build/bin it tries testing/ there, then in /src/build, then in /src.
  if (const char* source = std::getenv("HALVANE_SOURCE_DIR")) return std::filesystem::path(source) / relative;
  for (auto dir = bin_dir(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / relative)) return dir / relative;
  }
  throw std::runtime_error(relative.string() + " not found; set HALVANE_SOURCE_DIR");
}

PythonServer::PythonServer(std::string_view script, const std::vector<std::string>& arguments, std::string_view what)
    : what_(what) {
  int out[2];
  // O_CLOEXEC closes both pipe ends in the child at exec; the copy that dup2 puts on its standard
  // output lacks the flag and stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const std::string path = testing_script(script).string();
  std::vector<std::string> args = {"python3", path};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must not change until the spawn call is
  // done.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start python3 " + path);
  }
  // The parent's write end is closed by now, so a child that exits without printing gives end of
  // file here instead of an endless wait.
  const std::string line = read_line(out[0]);
  ::close(out[0]);
  // The destructor does not run when the constructor throws, so the child is ended and reaped
  // here.
  if (!line.starts_with("LISTENING ")) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error(what_ + " did not start: \"" + line + "\"");
  }
  // The prefix has ten characters: "LISTENING 4711" gives 4711.
  port_ = static_cast<std::uint16_t>(std::stoi(line.substr(10)));
}

PythonServer::~PythonServer() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

namespace {

nlohmann::json exchange(std::uint16_t port, std::string_view what, std::string_view method, std::string_view path,
                        const std::optional<std::string>& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot reach the " + std::string(what));
  }
  // HTTP/1.0 without keep-alive has the server close the connection after its answer, and the read
  // loop below relies on that to find the end.
  std::string request = std::string(method) + " " + std::string(path) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
  if (body) request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body->size()) + "\r\n";
  request += "\r\n" + body.value_or("");
  std::string response;
  // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end the
  // test process. After a failed or short send the response stays empty and is rejected below.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) response.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto content = response.find("\r\n\r\n");
  // "HTTP/1.0" is eight characters long, so the status must start at offset 8; " 200 " further on
  // in the text does not count.
  if (!response.starts_with("HTTP/1.") || response.find(" 200 ") != 8 || content == std::string::npos) {
    throw std::runtime_error(std::string(what) + " answered: " + response.substr(0, response.find('\r')));
  }
  return nlohmann::json::parse(response.substr(content + 4));
}

}  // namespace

nlohmann::json get_local_json(std::uint16_t port, std::string_view path, std::string_view what) {
  return exchange(port, what, "GET", path, std::nullopt);
}

nlohmann::json PythonServer::get(std::string_view path) const { return exchange(port_, what_, "GET", path, std::nullopt); }

nlohmann::json PythonServer::post(std::string_view path, const nlohmann::json& body) const {
  return exchange(port_, what_, "POST", path, body.dump());
}

}  // namespace halvane::testing
