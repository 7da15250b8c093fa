#pragma once
// The records of front-end updates: the signed manifest, the installed version's record
// "frontend/current_version.json", and the reply of the update commands.
//
// Each reader takes a JSON object with the keys named below (others are ignored; a key given twice
// or a value of the wrong type is an error; null is absent) or an array of the field values in
// the listed order.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace halvane::gui {

struct AssetEntry {
  std::string key;
  std::string hash;  // SHA-256 of the file, unpadded base64url
  std::optional<std::string> content_type;    // "contentType"
  std::optional<std::string> file_extension;  // "fileExtension"
  std::string url;
};

struct ExpoClientInfo {
  std::optional<std::string> version;
};

struct ManifestExtra {
  std::optional<ExpoClientInfo> expo_client;  // "expoClient"
};

struct ManifestResponse {
  std::optional<std::string> type;
  std::optional<std::string> id;
  std::optional<std::string> created_at;       // "createdAt"
  std::optional<std::string> runtime_version;  // "runtimeVersion"
  std::optional<AssetEntry> launch_asset;      // "launchAsset"
  std::optional<std::vector<AssetEntry>> assets;
  std::optional<ManifestExtra> extra;
};

// A verified answer of the update host.
struct FetchedManifest {
  std::string manifest_body;  // the exact bytes the signature covers
  ManifestResponse manifest;
  std::string signature;  // empty for a directive
};

struct VersionMeta {
  std::string version;
  std::string id;
  std::string created_at;       // "createdAt"
  std::string runtime_version;  // "runtimeVersion"
  std::map<std::string, std::string> files;  // relative path -> hash
  std::string manifest_bytes;      // the signed manifest body, standard base64
  std::string manifest_signature;  // its signature text
};

struct FrontendUpdateInfo {
  bool available = false;
  std::optional<std::string> version;
  std::optional<std::string> current_version;
  std::optional<std::string> id;
};

inline constexpr std::string_view kVersionRecord = "current_version.json";
inline constexpr std::string_view kFrontendFolder = "frontend";
inline constexpr std::string_view kDefaultRuntimeVersion = "0.0.0";

// The whole text as one ManifestResponse.
Result<ManifestResponse> parse_manifest_response(std::string_view text);
// The whole text as one VersionMeta.
Result<VersionMeta> parse_version_meta(std::string_view text);
// The record as written: keys in declared order, two-space indent.
std::string serialize_version_meta(const VersionMeta& meta);

// extra.expoClient.version.
std::optional<std::string> manifest_version(const ManifestResponse& manifest);

// {"available", "version", "current_version", "id"} in that order, absent values as null.
json::Value to_json(const FrontendUpdateInfo& info);

}  // namespace halvane::gui
