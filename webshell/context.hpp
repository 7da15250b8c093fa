#pragma once
// The application configuration the framework builds an application from.

#include <memory>
#include <string>
#include <vector>

#include "webshell/acl.hpp"
#include "webshell/assets.hpp"
#include "webshell/ipc.hpp"
#include "webshell/types.hpp"

namespace halvane::webshell {

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user application folders
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  // The one origin whose pages get the bridge and may call the program's own commands.
  std::string app_origin;
  // Windows whose app-origin pages may call the program's own commands.
  std::vector<std::string> command_windows;
  // The user agent every web view reports; empty: the engine's own.
  std::string user_agent;
  // Settings of each plugin by plugin name (a JSON object).
  Json plugin_settings = Json::object();
  Image default_icon;
  std::shared_ptr<const AssetTable> assets;
  PermissionTables permissions;
};

}  // namespace halvane::webshell
