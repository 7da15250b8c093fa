/*
 * Reads update manifests and version records from JSON text and writes the version record and
 * command reply back out. Both parse functions pass the text to json::parse, then view the value
 * through Fields, which finds a member by key in an object or by position in an array, so one
 * reader serves both forms. Nested records get a view of their own, built with the path of their
 * parent. The first error ends the read and is handed up unchanged, and a field error names the
 * JSON path, which starts at "$".
 */
#include "ota/manifest.hpp"


namespace halvane::gui {

namespace {

using json::Value;

// One record's fields, read from an object by key or from an array by position.
class Fields {
 public:
  // Rejecting scalars here lets the other methods assume that whatever is not an object is an
  // array.
  static Result<Fields> of(const Value& value, std::string path) {
    if (!value.is_object() && !value.is_array()) return fail(path + ": expected an object or an array");
    return Fields(value, std::move(path));
  }

  // The field named `key` of an object, or at `index` of an array; null when absent or null.
  const Value* at(std::size_t index, std::string_view key) const {
    if (value_->is_object()) {
      auto found = value_->find(std::string(key));
      if (found == value_->end() || found->is_null()) return nullptr;
      return &*found;
    }
    // A position past the end counts as absent, not as an error, so trailing fields beyond the
    // expect_at_least() count may be left off an array.
    if (index >= value_->size()) return nullptr;
    const Value& member = (*value_)[index];
    return member.is_null() ? nullptr : &member;
  }
  // Takes the same branch as at(), so an error names the place that was looked up: the key in an
  // object, the index in an array.
  std::string path_of(std::size_t index, std::string_view key) const {
    return value_->is_object() ? json::member_path(path_, key) : json::element_path(path_, index);
  }
  // An array form must hold at least `count` values.
  Status expect_at_least(std::size_t count) const {
    // Objects pass whatever their size; a key they lack is caught later by required_text(), if the
    // field is required.
    if (value_->is_array() && value_->size() < count) {
      return fail(path_ + ": expected " + std::to_string(count) + " values, found " + std::to_string(value_->size()));
    }
    return {};
  }

  // Has three outcomes: an error for a value that is not a string, an empty optional for an absent
  // or null one, and otherwise a copy of the text.
  Result<std::optional<std::string>> text(std::size_t index, std::string_view key) const {
    const Value* member = at(index, key);
    if (member == nullptr) return std::optional<std::string>();
    if (!member->is_string()) return fail(path_of(index, key) + ": expected a string");
    return std::optional<std::string>(member->get<std::string>());
  }
  Result<std::string> required_text(std::size_t index, std::string_view key) const {
    auto value = text(index, key);
    if (!value) return std::unexpected(value.error());
    // at() has already turned null into absent, so a required field set to null is reported as
    // missing too. An empty string is accepted.
    if (!*value) return fail(path_of(index, key) + ": missing");
    return std::move(**value);
  }

 private:
  Fields(const Value& value, std::string path) : value_(&value), path_(std::move(path)) {}
  // Borrowed, not copied: the parsed value must outlive this view and the pointers that at()
  // returns.
  const Value* value_;
  std::string path_;
};

// Moves the value of a Result into target, or returns its error from the enclosing function, which
// must therefore return a Result itself. The do-while makes it one statement that needs a
// semicolon, so it also works as the body of an unbraced if.
#define TRY_ASSIGN(target, expression)                    \
  do {                                                    \
    auto result_ = (expression);                          \
    if (!result_) return std::unexpected(result_.error()); \
    target = std::move(*result_);                         \
  } while (false)

Result<AssetEntry> read_asset(const Value& value, const std::string& path) {
  auto fields = Fields::of(value, path);
  if (!fields) return std::unexpected(fields.error());
  // Five values are needed although the two in the middle are optional, because the required url
  // comes last. An array without them fills the gap with nulls, as in ["k", "h", null, null, "u"].
  if (auto enough = fields->expect_at_least(5); !enough) return std::unexpected(enough.error());
  AssetEntry asset;
  TRY_ASSIGN(asset.key, fields->required_text(0, "key"));
  TRY_ASSIGN(asset.hash, fields->required_text(1, "hash"));
  TRY_ASSIGN(asset.content_type, fields->text(2, "contentType"));
  TRY_ASSIGN(asset.file_extension, fields->text(3, "fileExtension"));
  TRY_ASSIGN(asset.url, fields->required_text(4, "url"));
  return asset;
}

Result<ManifestExtra> read_extra(const Value& value, const std::string& path) {
  auto fields = Fields::of(value, path);
  if (!fields) return std::unexpected(fields.error());
  if (auto enough = fields->expect_at_least(1); !enough) return std::unexpected(enough.error());
  ManifestExtra extra;
  const Value* client = fields->at(0, "expoClient");
  // A null or absent client leaves expo_client empty, while {} sets it with no version inside.
  // manifest_version() gives nothing in both cases.
  if (client) {
    auto info = Fields::of(*client, fields->path_of(0, "expoClient"));
    if (!info) return std::unexpected(info.error());
    if (auto enough = info->expect_at_least(1); !enough) return std::unexpected(enough.error());
    ExpoClientInfo client_info;
    TRY_ASSIGN(client_info.version, info->text(0, "version"));
    extra.expo_client = std::move(client_info);
  }
  return extra;
}

Result<ManifestResponse> read_manifest(const Value& value) {
  auto fields = Fields::of(value, "$");
  if (!fields) return std::unexpected(fields.error());
  // The count binds the array form alone: {} reads as a manifest with every field empty, but []
  // fails and needs seven values, nulls included.
  if (auto enough = fields->expect_at_least(7); !enough) return std::unexpected(enough.error());
  ManifestResponse manifest;
  TRY_ASSIGN(manifest.type, fields->text(0, "type"));
  TRY_ASSIGN(manifest.id, fields->text(1, "id"));
  TRY_ASSIGN(manifest.created_at, fields->text(2, "createdAt"));
  TRY_ASSIGN(manifest.runtime_version, fields->text(3, "runtimeVersion"));
  if (const Value* launch = fields->at(4, "launchAsset"); launch != nullptr) {
    TRY_ASSIGN(manifest.launch_asset, read_asset(*launch, fields->path_of(4, "launchAsset")));
  }
  if (const Value* assets = fields->at(5, "assets"); assets != nullptr) {
    const std::string path = fields->path_of(5, "assets");
    // The list has no keyed form, so an object is refused here, though each entry in it may be an
    // object or an array. An empty list gives an empty vector, which stays distinct from an absent
    // one.
    if (!assets->is_array()) return fail(path + ": expected an array");
    std::vector<AssetEntry> entries;
    for (std::size_t i = 0; i < assets->size(); ++i) {
      auto entry = read_asset((*assets)[i], json::element_path(path, i));
      // One bad entry fails the whole manifest; no shortened list is returned.
      if (!entry) return std::unexpected(entry.error());
      entries.push_back(std::move(*entry));
    }
    manifest.assets = std::move(entries);
  }
  if (const Value* extra = fields->at(6, "extra"); extra != nullptr) {
    TRY_ASSIGN(manifest.extra, read_extra(*extra, fields->path_of(6, "extra")));
  }
  return manifest;
}

Result<VersionMeta> read_meta(const Value& value) {
  auto fields = Fields::of(value, "$");
  if (!fields) return std::unexpected(fields.error());
  // The four required fields come first, so an array may stop after them: files is then an empty
  // map and both manifest texts are empty strings.
  if (auto enough = fields->expect_at_least(4); !enough) return std::unexpected(enough.error());
  VersionMeta meta;
  TRY_ASSIGN(meta.version, fields->required_text(0, "version"));
  TRY_ASSIGN(meta.id, fields->required_text(1, "id"));
  TRY_ASSIGN(meta.created_at, fields->required_text(2, "createdAt"));
  TRY_ASSIGN(meta.runtime_version, fields->required_text(3, "runtimeVersion"));
  if (const Value* files = fields->at(4, "files"); files != nullptr) {
    const std::string path = fields->path_of(4, "files");
    if (!files->is_object()) return fail(path + ": expected an object");
    for (const auto& [name, hash] : files->items()) {
      // These members are read directly and not through at(), so a null hash is an error here and
      // does not count as absent.
      if (!hash.is_string()) return fail(json::member_path(path, name) + ": expected a string");
      meta.files[name] = hash.get<std::string>();
    }
  }
  std::optional<std::string> text;
  TRY_ASSIGN(text, fields->text(5, "manifest_bytes"));
  meta.manifest_bytes = text.value_or("");
  // The variable is used again without a reset, because the assignment also overwrites it with an
  // empty optional when the field is absent.
  TRY_ASSIGN(text, fields->text(6, "manifest_signature"));
  meta.manifest_signature = text.value_or("");
  return meta;
}

#undef TRY_ASSIGN

Value optional_text(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

}  // namespace

Result<ManifestResponse> parse_manifest_response(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  return read_manifest(*value);
}

Result<VersionMeta> parse_version_meta(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  return read_meta(*value);
}

// The keys must match those in read_meta(). A required key renamed on one side alone makes the
// next read fail as missing, and a renamed optional one is silently read as empty.
std::string serialize_version_meta(const VersionMeta& meta) {
  Value files = Value::object();
  for (const auto& [path, hash] : meta.files) files[path] = hash;
  Value record = Value::object();
  record["version"] = meta.version;
  record["id"] = meta.id;
  record["createdAt"] = meta.created_at;
  record["runtimeVersion"] = meta.runtime_version;
  record["files"] = std::move(files);
  record["manifest_bytes"] = meta.manifest_bytes;
  record["manifest_signature"] = meta.manifest_signature;
  return json::dump_pretty(record, 2);
}

std::optional<std::string> manifest_version(const ManifestResponse& manifest) {
  // Both levels must be tested before the version is reached, since either optional may be empty.
  // An empty version string is returned as it stands.
  if (!manifest.extra || !manifest.extra->expo_client) return std::nullopt;
  return manifest.extra->expo_client->version;
}

json::Value to_json(const FrontendUpdateInfo& info) {
  Value reply = Value::object();
  reply["available"] = info.available;
  reply["version"] = optional_text(info.version);
  reply["current_version"] = optional_text(info.current_version);
  reply["id"] = optional_text(info.id);
  return reply;
}

}  // namespace halvane::gui
