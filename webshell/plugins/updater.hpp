#pragma once
// The application-updater plugin ("updater"): asks the update endpoints whether a newer version
// of the program exists, downloads its package, verifies the package's minisign signature against
// the configured public key, and runs it as the installer.
//
// Settings (the configuration's "updater" entry): "endpoints" (URL templates in which
// "{{target}}", "{{arch}}" and "{{current_version}}" are filled in; tried in order), "pubkey" (the
// minisign public key; empty: nothing can be installed), "installerArgs" (the installer's
// arguments; default ["/S"], a silent install). An endpoint answers 204 for no update, or a JSON
// release: {"version", "notes", "pub_date", "url", "signature"} with the last two either at the
// top or under "platforms"."windows-x86_64". "signature" holds the minisign signature file, as
// text or in Base64.
//
// A release is held to what can be vouched for (update_release.hpp): an https package address,
// and the version the package's signature names, if any. Every redirect of the check and the
// download must lead to such an address too (https, or plain http on this machine). The package is at most
// `max_package_bytes`.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "webshell/plugin.hpp"
#include "webshell/plugins/http_client.hpp"
#include "webshell/plugins/update_release.hpp"

namespace halvane::webshell {

class AppHandle;

namespace updater {

inline constexpr std::uint64_t kMaxPackageBytes = 256ull << 20;

struct Config {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::vector<std::string> installer_args{"/S"};
  std::uint64_t max_package_bytes = kMaxPackageBytes;
};


// Whether `release` should be installed over the running `current` version.
using VersionComparator = std::function<bool(const std::string& current, const Release& release)>;
// Called once per received chunk: the chunk's length and the announced total, if any.
using Progress = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;

// An offered update.
class Update {
 public:
  const Release& release() const { return release_; }
  const std::string& current_version() const { return current_; }
  // Downloads the package and verifies its signature; the verified bytes.
  Result<std::string> download(const Progress& progress) const;
  // Runs the verified package as the installer and waits for it.
  Status install(const std::string& package) const;

 private:
  friend class Updater;
  Update(Release release, std::string current, Config config, plugins::Headers headers,
         std::filesystem::path download_dir, std::stop_token stop)
      : release_(std::move(release)),
        current_(std::move(current)),
        config_(std::move(config)),
        headers_(std::move(headers)),
        download_dir_(std::move(download_dir)),
        stop_(std::move(stop)) {}
  Release release_;
  std::string current_;
  Config config_;
  plugins::Headers headers_;
  std::filesystem::path download_dir_;
  std::stop_token stop_;
};

class Updater {
 public:
  // Asks the endpoints in order; no update when the first that answers offers none or nothing
  // the comparator accepts.
  Result<std::optional<Update>> check() const;

 private:
  friend class UpdaterBuilder;
  Config config_;
  std::string current_;
  plugins::Headers headers_;
  VersionComparator comparator_;
  std::filesystem::path download_dir_;
  std::stop_token stop_;
};

class UpdaterBuilder {
 public:
  // A stop requested on `stop` ends the check or download under way.
  UpdaterBuilder(Config config, std::string current_version, std::filesystem::path download_dir,
                 std::stop_token stop = {});
  // Adds a header to every request; fails when the name or value is not valid in HTTP.
  Status header(std::string name, std::string value);
  void version_comparator(VersionComparator comparator);
  Result<Updater> build() const;

 private:
  Updater updater_;
};


std::unique_ptr<Plugin> make_plugin();

// A builder carrying the application's updater settings and version, whose exchanges end with the
// runtime's shutdown.
Result<UpdaterBuilder> updater_builder(const AppHandle& app);

}  // namespace updater
}  // namespace halvane::webshell
