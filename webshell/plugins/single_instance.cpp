/*
 * Lets a second start of the program pass its command line to the instance already running.
 * initialize() works out a socket address from the app's identifier and first tries to connect: if
 * an instance answers, the arguments and working folder are sent as JSON and this start ends.
 * Otherwise it listens on that address itself, with a thread that reads such messages and posts
 * the callback to the backend. stop() ends the thread through a pipe and removes the socket file;
 * exiting() and the destructor both call it.
 */
#include "webshell/plugins/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/log.hpp"
#include "webshell/plugins/support.hpp"

namespace halvane::webshell::single_instance {

namespace {
constexpr std::string_view kLog = "webshell::plugins::single_instance";
constexpr std::size_t kMaxMessage = 1 << 20;

// Where the channel lives: a socket file in a folder that only this user can change.
struct Address {
  sockaddr_un address{};
  socklen_t length = 0;
  // The same path as in the address, kept for changing the socket file's mode and removing it.
  std::filesystem::path file;
};

// A folder of this user's own that no one else may write to, not reached through a link at its
// own name.
bool is_private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  // lstat does not follow a link, so a link to a folder fails the directory test. The mask refuses
  // any right for group or others: 0700 passes, while 0750 leaves 050 and fails.
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & 077) == 0;
}

// The user's private runtime folder; without one, "<identifier>" in the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache), created owner-only. Never a name that another user could
// take first.
Result<std::filesystem::path> channel_folder(const std::string& identifier) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    // The runtime folder itself may be reached through a link; what counts is what it is.
    struct stat info {};
    if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
        (info.st_mode & 077) == 0)
      return std::filesystem::path(runtime);
  }
  std::filesystem::path cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') {
    cache = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    cache = std::filesystem::path(home) / ".cache";
  } else {
    return fail("The single-instance channel has no private folder");
  }
  std::filesystem::path folder = cache / identifier;
  std::error_code error;
  std::filesystem::create_directories(cache, error);
  // A folder left by an earlier start is fine here, because the check below decides whether it may
  // be used. A failure to create the parent folders shows up here as well.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("Failed to create " + folder.string(), std::strerror(errno));
  if (!is_private_folder(folder))
    return fail("The single-instance folder " + folder.string() + " is not this user's alone");
  return folder;
}

Result<Address> address_for(const std::string& identifier) {
  auto folder = channel_folder(identifier);
  if (!folder) return std::unexpected(folder.error());
  Address out;
  out.address.sun_family = AF_UNIX;
  out.file = *folder / (identifier + ".single-instance.sock");
  std::string path = out.file.string();
  // The terminating zero must fit too, so a path that fills sun_path exactly is already too long.
  if (path.size() >= sizeof(out.address.sun_path)) return fail("The single-instance channel's name is too long");
  std::memcpy(out.address.sun_path, path.c_str(), path.size() + 1);
  // Counts the bytes before sun_path, the path and its zero; with the 2-byte family field of
  // Linux, a path of 40 characters gives 43.
  out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return out;
}

// The kernel supplies the peer's user id, so it does not depend on anything the peer sends. Both
// ends of the channel use this check.
bool same_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
         credentials.uid == ::getuid();
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that would end the process.
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

class SingleInstancePlugin : public Plugin {
 public:
  explicit SingleInstancePlugin(Options options) : options_(std::move(options)) {}
  ~SingleInstancePlugin() override { stop(); }

  std::string name() const override { return "single-instance"; }

  Status initialize(const AppHandle& app, const Json&) override {
    auto address = address_for(app.context().identifier);
    if (!address) return std::unexpected(address.error());
    address_ = *address;
    // Connecting must come before listen(), which removes the socket file and would cut off a
    // running instance.
    if (hand_over()) {
      // With this callback set, the process goes on and initialize() succeeds without a listener,
      // so stop() later has nothing to do.
      if (options_.handed_over) {
        options_.handed_over();
      } else {
        // Before any window or task of this start exists; skip the destructors of a half-built app.
        std::fflush(nullptr);
        // _Exit does not flush the stdio buffers, which is why they are flushed first.
        std::_Exit(0);
      }
      return {};
    }
    return listen(app);
  }

  void exiting(const AppHandle&) override { stop(); }

 private:
  // True when a running instance of this user took the command line.
  bool hand_over() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // False sends initialize() on to listen(), which reports the error if sockets still fail
    // there.
    if (fd < 0) return false;
    bool handed = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address_.address), address_.length) == 0) {
      if (!same_user(fd)) {
        log::warn(kLog, "The single-instance channel belongs to another user; it is not used");
      } else {
        std::error_code error;
        auto cwd = std::filesystem::current_path(error);
        Json message{{"args", options_.args}, {"cwd", error ? std::string() : cwd.string()}};
        // No reply is read; closing the socket afterwards tells receive() that the message is
        // complete.
        handed = send_all(fd, json::dump_compact(message));
      }
    }
    ::close(fd);
    return handed;
  }

  Status listen(const AppHandle& app) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("Failed to open the single-instance channel", std::strerror(errno));
    // Nobody answered, so a socket file left there is stale.
    ::unlink(address_.file.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address_.address), address_.length) != 0 ||
        ::listen(fd, 8) != 0) {
      // Saved at once, because close may overwrite errno. A failure to bind or listen is only
      // logged and the program starts anyway, whereas a missing socket or pipe fails the start.
      int error = errno;
      ::close(fd);
      log::warn(kLog, "The program runs without its single-instance guard: {}", std::strerror(error));
      return {};
    }
    ::chmod(address_.file.c_str(), 0600);
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
      ::close(fd);
      return fail("Failed to open the single-instance channel", std::strerror(errno));
    }
    // The listener and the pipe must be set before the thread starts, since serve() reads them
    // without a lock.
    listener_ = fd;
    std::weak_ptr<detail::Core> weak = app.core();
    // The thread uses this object, so stop() has to join it before the plugin is destroyed.
    thread_ = std::thread([this, weak] { serve(weak); });
    return {};
  }

  void serve(const std::weak_ptr<detail::Core>& weak) {
    for (;;) {
      // Waits without a time limit for either a connection or the wake byte from stop().
      pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Tested before the listener, so a stop wins over a connection that is waiting.
      if (fds[1].revents != 0) return;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // A connection from another user counts as an empty message, which does not parse and is
      // dropped below.
      std::string message = same_user(client) ? receive(client) : std::string();
      ::close(client);
      auto parsed = json::parse(message);
      if (!parsed || !parsed->is_object() || !(*parsed)["args"].is_array()) continue;
      std::vector<std::string> args;
      for (const auto& arg : (*parsed)["args"]) {
        // Arguments that are not strings are skipped, and the others keep their order.
        if (arg.is_string()) args.push_back(arg);
      }
      std::string cwd = (*parsed)["cwd"].is_string() ? (*parsed)["cwd"].get<std::string>() : "";
      auto core = weak.lock();
      if (!core || !options_.on_second_start) continue;
      // The posted task gets its own copy of the callback and a strong core pointer, so it does
      // not touch this plugin and may run after stop().
      auto callback = options_.on_second_start;
      core->backend->post([core, callback, args, cwd] { callback(AppHandle(core), args, cwd); });
    }
  }

  // The whole message, read until the sender closes; empty when it is too long or stalls.
  static std::string receive(int fd) {
    std::string message;
    char buffer[4096];
    for (;;) {
      pollfd ready{fd, POLLIN, 0};
      // The limit of 2000 milliseconds applies to one wait and starts again after each chunk.
      if (::poll(&ready, 1, 2000) <= 0) return {};
      ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return {};
      if (got == 0) return message;
      message.append(buffer, static_cast<std::size_t>(got));
      // Exactly 1 MiB is still accepted. The test follows the append, so the buffer can pass the
      // limit by at most one chunk of 4096 bytes.
      if (message.size() > kMaxMessage) return {};
    }
  }

  void stop() {
    // Covers both a plugin that never listened and a second call, as after exiting() the
    // destructor comes here again.
    if (!thread_.joinable()) return;
    char wake = 1;
    (void)!::write(wake_[1], &wake, 1);
    // The join comes before the descriptors are closed, so serve() does not poll a closed or
    // reused one. It must not run on the listener thread, which cannot join itself.
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::unlink(address_.file.c_str());
  }

  Options options_;
  Address address_;
  int listener_ = -1;
  // serve() polls the read end, [0]; stop() writes to [1].
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Plugin> make_plugin(Options options) {
  return std::make_unique<SingleInstancePlugin>(std::move(options));
}

}  // namespace halvane::webshell::single_instance
