/*
 * Carries an update from the settings to a finished installer run. A builder collects settings and
 * headers, the Updater it builds asks the endpoints, and the Update that results downloads,
 * verifies and installs. The plugin at the end offers these steps as operations: "check" stores an
 * Update under a number, and the later operations name it by that "rid". Network and installer
 * work runs on the blocking pool, so the plugin's table of updates is guarded by a mutex, which is
 * not held while a download or an installer runs.
 */
#include "webshell/plugins/updater.hpp"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "base/fs.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "webshell/plugins/minisign.hpp"
#include "webshell/plugins/support.hpp"

namespace halvane::webshell::updater {

namespace {
constexpr std::string_view kLog = "webshell::plugins::updater";

// The search goes on after the inserted value, so a value that itself contains `name` is not
// filled again and the loop ends.
std::string fill(std::string text, std::string_view name, std::string_view value) {
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
    text.replace(at, name.size(), value);
  }
  return text;
}

// Accepts what HTTP allows in a token: visible ASCII without the separators. The unsigned type
// puts bytes from 128 up above the limit instead of making them negative.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 32 || c >= 127 ||
        std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Refusing carriage return and line feed keeps a value from starting a header line of its own.
// Tabs and bytes from 128 up are let through.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 32 && c != '\t') || c == 127) return false;
  }
  return true;
}

// Where a redirect of an update request may lead: https, or plain http on this machine (for
// tests).
Status allowed_address(const std::string& url) {
  if (!plugins::is_https_or_loopback(url)) return fail("the update address is not https: " + url);
  return {};
}

}  // namespace

UpdaterBuilder::UpdaterBuilder(Config config, std::string current_version, std::filesystem::path download_dir,
                               std::stop_token stop) {
  updater_.config_ = std::move(config);
  updater_.current_ = std::move(current_version);
  updater_.download_dir_ = std::move(download_dir);
  updater_.stop_ = std::move(stop);
}

Status UpdaterBuilder::header(std::string name, std::string value) {
  // Both checks come before the header is stored, so a refused one leaves the builder as it was.
  if (!valid_header_name(name)) return fail("invalid HTTP header name: " + name);
  if (!valid_header_value(value)) return fail("failed to parse header value");
  updater_.headers_.emplace_back(std::move(name), std::move(value));
  return {};
}

void UpdaterBuilder::version_comparator(VersionComparator comparator) {
  updater_.comparator_ = std::move(comparator);
}

Result<Updater> UpdaterBuilder::build() const {
  if (updater_.config_.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  // Returns a copy, so the builder can be changed and built again without touching an Updater it
  // made before.
  return updater_;
}

// An endpoint that fails, answers another status than success or sends an unusable release passes
// the turn to the next one. A 204 or a release that is not wanted is a valid answer and ends the
// search.
Result<std::optional<Update>> Updater::check() const {
  std::optional<Error> last;
  for (const auto& endpoint : config_.endpoints) {
    // The version goes in last, so placeholder text inside it would stay as it is. With version
    // 2.0.15, "/{{target}}/{{arch}}/{{current_version}}" becomes "/windows/x86_64/2.0.15".
    std::string url =
        fill(fill(fill(endpoint, "{{target}}", kTarget), "{{arch}}", kArch), "{{current_version}}", current_);
    plugins::HttpRequest request;
    request.url = url;
    request.headers = headers_;
    request.headers.emplace_back("Accept", "application/json");
    request.allow_redirect = allowed_address;
    request.stop = stop_;
    auto response = plugins::perform(request);
    if (!response) {
      last = response.error();
      log::warn(kLog, "Update endpoint failed: {}", response.error().to_string());
      continue;
    }
    // Must come before the range check, since 204 lies within it and its empty body would then
    // fail as a release.
    if (response->status == 204) return std::optional<Update>();
    if (response->status < 200 || response->status >= 300) {
      last = Error("the update endpoint answered status " + std::to_string(response->status));
      continue;
    }
    auto release = parse_release(response->body);
    if (!release) {
      last = release.error();
      continue;
    }
    // A comparator replaces is_newer altogether, so it may accept the same or an older version.
    bool wanted = comparator_ ? comparator_(current_, *release) : is_newer(current_, release->version);
    if (!wanted) return std::optional<Update>();
    // The Update gets its own copies of settings and headers and does not depend on this Updater's
    // lifetime.
    return std::optional<Update>(
        Update(std::move(*release), current_, config_, headers_, download_dir_, stop_));
  }
  // Only the failure of the endpoint tried last is reported to the caller; failed requests are
  // also logged above.
  return fail("Could not fetch a valid release JSON from the remote",
              last.value_or(Error("no endpoint answered")));
}

// Collects the package in memory and returns it only after the size, the status, the signature and
// the signed version have all passed.
Result<std::string> Update::download(const Progress& progress) const {
  plugins::HttpRequest request;
  request.url = release_.url;
  request.headers = headers_;
  request.headers.emplace_back("Accept", "application/octet-stream");
  request.allow_redirect = allowed_address;
  request.stop = stop_;
  std::string package;
  bool too_large = false;
  request.on_chunk = [&](std::string_view chunk, std::optional<std::uint64_t> total) {
    const std::uint64_t limit = config_.max_package_bytes;
    // `package` never grows past the limit, so the subtraction cannot wrap. With a limit of 1000
    // and 900 bytes held, a chunk of 200 is refused because only 100 are left. An announced total
    // over the limit is refused at the first chunk.
    if ((total && *total > limit) || chunk.size() > limit - package.size()) {
      too_large = true;
      return false;
    }
    package.append(chunk);
    if (progress) progress(chunk.size(), total);
    return true;
  };
  auto response = plugins::perform(request);
  // Looked at before `response`, so that a transfer stopped by the callback is reported as too
  // large, whatever the request itself returned.
  if (too_large) {
    return fail("The package is larger than the " + std::to_string(config_.max_package_bytes) + " bytes allowed");
  }
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status >= 300) {
    return fail("Download request failed with status: " + std::to_string(response->status));
  }
  auto verified = minisign::verify(config_.pubkey, release_.signature, package);
  if (!verified) return fail("The package's signature could not be verified", verified.error());
  // The signature alone shows that the key's owner signed these bytes, not that they are the
  // offered version. This catches an older signed package offered under a newer number.
  if (auto bound = check_signed_version(*verified, release_.version); !bound) {
    return fail("The package's signature could not be verified", bound.error());
  }
  return package;
}

Status Update::install(const std::string& package) const {
  std::error_code error;
  std::filesystem::create_directories(download_dir_, error);
  if (error) return fail("Failed to create " + download_dir_.string(), error.message());
  std::string version;
  // The version comes from the endpoint and becomes part of a file name, so a path separator must
  // not survive: "2.1.0-b/1" becomes "2.1.0_b_1".
  for (char c : release_.version)
    version += std::isalnum(static_cast<unsigned char>(c)) || c == '.' ? c : '_';
  auto installer = download_dir_ / ("update-" + version + "-setup.exe");
  // Mode 0700 lets the owner execute the file, which the next step needs.
  if (auto written = fs::write_file_atomic(installer, package, 0700); !written) {
    return fail("Failed to write the installer", written.error());
  }
  process::Command command{installer.string(), config_.installer_args, false};
  auto ran = process::run(command);
  // Goes before the result is examined, so the file is removed after a failed run too. `error` is
  // not read again: a failed removal does not fail the install.
  std::filesystem::remove(installer, error);
  if (!ran) return fail("Failed to run the installer", ran.error());
  if (ran->exit_code != 0)
    return fail("The installer failed with exit code " + std::to_string(ran->exit_code));
  return {};
}

namespace {

// Settings of the wrong type are passed over and the defaults stay. Missing endpoints show up only
// later, when build refuses an empty list.
Config config_from(const Json& settings) {
  Config config;
  if (!settings.is_object()) return config;
  if (auto endpoints = settings.find("endpoints"); endpoints != settings.end() && endpoints->is_array()) {
    for (const auto& endpoint : *endpoints) {
      if (endpoint.is_string()) config.endpoints.push_back(endpoint);
    }
  }
  if (auto key = settings.find("pubkey"); key != settings.end() && key->is_string()) config.pubkey = *key;
  if (auto args = settings.find("installerArgs"); args != settings.end() && args->is_array()) {
    // An array replaces the default "/S" even when it is empty, so [] runs the installer without
    // arguments.
    config.installer_args.clear();
    for (const auto& arg : *args) {
      if (arg.is_string()) config.installer_args.push_back(arg);
    }
  }
  return config;
}

class UpdaterPlugin : public Plugin {
 public:
  std::string name() const override { return "updater"; }

  Status initialize(const AppHandle&, const Json& settings) override {
    config = config_from(settings);
    return {};
  }

  // The return value says only whether the operation is known; results and errors go through the
  // responder, usually after this call has returned.
  bool invoke(const AppHandle& app, std::string_view operation, const InvokeRequest& request,
              const ResolvedScope&, InvokeResponder responder) override {
    plugins::Args args(request, operation);
    if (operation == "check") {
      // The closure holds copies of the application handle, the responder and the headers, because
      // it may run after `args` and `request` are gone.
      plugins::run_blocking(app, [this, app, responder, headers = args.at("headers")] {
        auto builder = updater_builder(app);
        if (!builder) return responder.reject(builder.error().to_string());
        if (headers.is_array()) {
          for (const auto& header : headers) {
            // An entry that is not a pair of strings is skipped, whereas a pair that is invalid in
            // HTTP rejects the whole check.
            if (!header.is_array() || header.size() != 2 || !header[0].is_string() || !header[1].is_string())
              continue;
            if (auto added = builder->header(header[0], header[1]); !added) {
              return responder.reject(added.error().to_string());
            }
          }
        }
        auto updater = builder->build();
        if (!updater) return responder.reject(updater.error().to_string());
        auto update = updater->check();
        if (!update) return responder.reject(update.error().to_string());
        if (!*update) return responder.resolve(Json());
        const Release& release = (*update)->release();
        // Taken only once the network work is done, so a slow endpoint does not hold up other
        // operations.
        std::lock_guard lock(mutex_);
        std::uint64_t rid = next_id_++;
        updates_.emplace(rid, Held{std::move(**update), std::nullopt});
        responder.resolve(Json{{"rid", rid},
                               {"currentVersion", app.context().version},
                               {"version", release.version},
                               {"date", release.date ? Json(*release.date) : Json()},
                               {"body", release.notes ? Json(*release.notes) : Json()}});
      });
      return true;
    }
    if (operation != "download" && operation != "install" && operation != "download_and_install")
      return false;
    auto rid = args.number("rid");
    if (!rid) return responder.reject(rid.error().to_string()), true;
    // `operation` is copied into a string, since the view may not outlive the call.
    plugins::run_blocking(app, [this, rid = *rid, operation = std::string(operation), responder] {
      std::unique_lock lock(mutex_);
      auto found = updates_.find(rid);
      if (found == updates_.end())
        return responder.reject("resource id " + std::to_string(rid) + " is invalid");
      // Works on a copy so that the lock can be released during the download and the install. An
      // early return on failure leaves the stored entry unchanged, and the same rid can be tried
      // again.
      Held held = found->second;
      lock.unlock();
      // "download_and_install" takes both this branch and the next; the other two operations take
      // one each.
      if (operation != "install") {
        auto package = held.update.download({});
        if (!package) return responder.reject(package.error().to_string());
        held.package = std::move(*package);
      }
      if (operation != "download") {
        if (!held.package) return responder.reject(std::string("the update has not been downloaded"));
        if (auto installed = held.update.install(*held.package); !installed) {
          return responder.reject(installed.error().to_string());
        }
      }
      lock.lock();
      if (operation == "download") {
        // Puts the copy back with its package, where a later "install" finds it.
        updates_.insert_or_assign(rid, std::move(held));
      } else {
        // A finished install drops the update and its package, and the rid is invalid from then
        // on.
        updates_.erase(rid);
      }
      responder.resolve(Json());
    });
    return true;
  }

  Config config;

 private:
  // `package` stays empty until a "download" has succeeded, and "install" alone depends on it.
  struct Held {
    Update update;
    std::optional<std::string> package;
  };
  // Guards `updates_` and `next_id_`, which closures on the blocking pool use.
  std::mutex mutex_;
  std::map<std::uint64_t, Held> updates_;
  std::uint64_t next_id_ = 1;
};

}  // namespace

std::unique_ptr<Plugin> make_plugin() { return std::make_unique<UpdaterPlugin>(); }

Result<UpdaterBuilder> updater_builder(const AppHandle& app) {
  auto* plugin = plugins::find_plugin<UpdaterPlugin>(app);
  if (!plugin) return fail("The updater plugin is not registered");
  return UpdaterBuilder(plugin->config, app.context().version, app.app_local_data_dir() / "updates",
                        app.runtime().stop_token());
}

}  // namespace halvane::webshell::updater
