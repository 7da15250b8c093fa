#pragma once
// The manifest exchange with the update host (Expo Updates protocol 1, platform "web"): one GET
// of the manifest endpoint, the multipart answer split, the chosen part's signature verified
// before its JSON is read. Blocking: callers run it on the blocking pool.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "base/error.hpp"
#include "ota/manifest.hpp"
#include "webshell/app.hpp"

namespace halvane::gui {

// The manifest endpoint: HALVANE_OTA_ENDPOINT when set, else the product's update host.
std::string manifest_endpoint();

// Limits of every request of a front-end update.
inline constexpr std::chrono::seconds kUpdateConnectTimeout{15};
inline constexpr std::chrono::seconds kManifestTimeout{60};
inline constexpr std::chrono::seconds kAssetTimeout{300};
inline constexpr std::uint64_t kManifestMaxBytes = 1 << 20;
inline constexpr std::uint64_t kAssetMaxBytes = 64 << 20;

// The newest update for this program's runtime version and update channel, verified. `force`
// reports an empty current update id to the host. Only https is requested (http to loopback
// hosts only), also for redirects; a manifest that does not name this program's runtime version is
// refused; the exchange ends with the runtime's shutdown. Errors are
// single texts ("Failed to fetch manifest: ...", "No boundary found in Content-Type header", ...).
Result<FetchedManifest> fetch_manifest(const webshell::AppHandle& app, bool force,
                                       std::shared_ptr<std::atomic<bool>> cancelled = nullptr);

// The same exchange against `endpoint` with the given runtime version, current update id and
// channel; a stop requested on `stop` ends it.
Result<FetchedManifest> fetch_manifest_from(const std::string& endpoint, const std::string& runtime_version,
                                            const std::string& current_update_id, const std::string& channel,
                                            std::shared_ptr<std::atomic<bool>> cancelled = nullptr,
                                            std::stop_token stop = {});

// Choosing and verifying the part of a manifest answer's body, given its content type.
Result<FetchedManifest> read_manifest_answer(std::string_view content_type, std::string_view body,
                                             std::string_view runtime_version);

}  // namespace halvane::gui
