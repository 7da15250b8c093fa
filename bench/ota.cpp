// Front-end updates: the start-up check of a stored front end of 273 files (about the embedded
// front end's size) beside sha256sum over the same files, and the download of those files with
// 20 ms added to every request, beside the ideal of 10 requests at once (files / 10 x 20 ms).
// The stand-in update host signs the manifest; its asset URLs lead to an asset host in this
// process, whose own cost per request stays far below the delay. Medians of several rounds; the
// machine's load moves both sides.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

#include "base/process.hpp"
#include "embed/embedded_frontend.hpp"
#include "ota/activate.hpp"
#include "ota/download.hpp"
#include "ota/file_hash.hpp"
#include "ota/installed_version.hpp"
#include "ota/layout.hpp"
#include "testing/support/asset_host.hpp"
#include "testing/support/ota_server.hpp"
#include "testing/support/sandbox.hpp"
#include "testing/support/gui/headless_app.hpp"
#include "webshell/plugins/store.hpp"

namespace {

using namespace halvane;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr int kFiles = 273;
constexpr int kRounds = 5;
constexpr int kDelayMs = 20;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

int main() {
  testing::Sandbox box;
  testing::OtaServer server(box.root());
  box.set_env("HALVANE_OTA_ENDPOINT", server.endpoint());
  const std::size_t total_bytes = gui::embedded_frontend()->raw_size();

  // The update: a bundle of half the bytes and 272 assets sharing the rest.
  const auto host = box.root() / "host";
  testing::AssetHost asset_host(host, std::chrono::milliseconds(kDelayMs));
  std::mt19937 random(7);
  auto bytes_of = [&](std::size_t size) {
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(random() & 0xff);
    return out;
  };
  std::vector<std::string> names;
  Json assets = Json::array();
  Json launch;
  for (int i = 0; i < kFiles; ++i) {
    const bool bundle = i == 0;
    std::string name = bundle ? "bundle.js" : "a" + std::to_string(i) + ".png";
    std::string bytes = bytes_of(bundle ? total_bytes / 2 : total_bytes / 2 / (kFiles - 1));
    write(host / name, bytes);
    Json entry = {{"key", name}, {"hash", gui::file_hash(bytes)}, {"url", asset_host.url("/assets/" + name)}};
    if (bundle) {
      launch = entry;
    } else {
      assets.push_back(entry);
    }
    names.push_back(name);
  }
  Json manifest = {{"id", "bench"}, {"runtimeVersion", "2.0.15"}, {"launchAsset", launch},
                   {"assets", assets}, {"extra", {{"expoClient", {{"version", "9.9.9"}}}}}};
  server.script({{"manifest", {{"manifest", manifest}}}});

  gui::HeadlessApp program{async::RuntimeOptions{}};
  auto launched = program.launch(
      [](webshell::Builder& builder) {
        builder.plugin(webshell::store::make_plugin());
        builder.manage(std::make_shared<gui::OtaState>(true));
      },
      {});
  if (!launched) {
    std::fprintf(stderr, "%s\n", launched.error().to_string().c_str());
    return 1;
  }
  const webshell::AppHandle& handle = program.app();

  std::vector<double> downloads;
  for (int round = 0; round < kRounds; ++round) {
    if (auto rolled = gui::rollback_frontend_update(handle); !rolled) return 1;
    auto start = Clock::now();
    auto done = gui::download_frontend_update(handle, true);
    downloads.push_back(ms_since(start));
    if (!done) {
      std::fprintf(stderr, "download failed: %s\n", done.error().to_string().c_str());
      return 1;
    }
  }

  const auto dir = handle.app_data_dir() / "frontend" / "9.9.9";
  auto meta = gui::read_version_meta(handle);
  std::vector<double> checks, sums;
  std::vector<std::string> paths;
  for (const auto& [path, hash] : meta->files) paths.push_back((dir / path).string());
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    auto checked = gui::check_stored_frontend(*meta, dir, "2.0.15");
    checks.push_back(ms_since(start));
    if (!checked) {
      std::fprintf(stderr, "check failed: %s\n", checked.error().to_string().c_str());
      return 1;
    }
    start = Clock::now();
    auto summed = process::run(process::Command{"sha256sum", paths});
    sums.push_back(ms_since(start));
    if (!summed || summed->exit_code != 0) return 1;
  }
  program.stop();

  const double ideal = kFiles / 10.0 * kDelayMs;
  std::printf("front end: %d files, %zu bytes\n", kFiles, total_bytes);
  std::printf("start-up check        %8.1f ms   sha256sum over the same files %8.1f ms   ratio %.2f (goal <= 1.5)\n",
              median(checks), median(sums), median(checks) / median(sums));
  std::printf("download (+%d ms/req) %8.1f ms   ideal at 10 at once           %8.1f ms   ratio %.2f (goal <= 1.25)\n",
              kDelayMs, median(downloads), ideal, median(downloads) / ideal);
  const testing::AssetHost::Stats stats = asset_host.stats();
  std::printf("asset host: %zu requests, at most %zu open at once, %zu connections\n", stats.requests,
              stats.peak, stats.connections);
  return 0;
}
