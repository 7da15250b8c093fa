#include "webshell/plugins/deep_link.hpp"

#include <algorithm>

#include "webshell/plugins/support.hpp"

namespace halvane::webshell::deep_link {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

class DeepLinkPlugin : public Plugin {
 public:
  explicit DeepLinkPlugin(std::vector<std::string> args) : args_(std::move(args)) {}
  std::string name() const override { return "deep-link"; }

  Status initialize(const AppHandle&, const Json& settings) override {
    const Json* schemes = nullptr;
    if (settings.is_object() && settings.contains("desktop") && settings["desktop"].is_object() &&
        settings["desktop"].contains("schemes")) {
      schemes = &settings["desktop"]["schemes"];
    }
    if (schemes && schemes->is_array()) {
      for (const auto& scheme : *schemes) {
        if (scheme.is_string()) schemes_.push_back(scheme);
      }
    }
    links_ = links_in(args_, schemes_);
    return {};
  }

  bool invoke(const AppHandle&, std::string_view operation, const InvokeRequest&, const ResolvedScope&,
              InvokeResponder responder) override {
    if (operation != "get_current") return false;
    responder.resolve(links_.empty() ? Json() : Json(links_));
    return true;
  }

  std::vector<std::string> links_;

 private:
  std::vector<std::string> args_;
  std::vector<std::string> schemes_;
};

}  // namespace

std::vector<std::string> links_in(const std::vector<std::string>& args,
                                  const std::vector<std::string>& schemes) {
  std::vector<std::string> links;
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto colon = args[i].find(':');
    if (colon == std::string::npos) continue;
    std::string scheme = lower(std::string_view(args[i]).substr(0, colon));
    for (const auto& wanted : schemes) {
      if (scheme == lower(wanted)) {
        links.push_back(args[i]);
        break;
      }
    }
  }
  return links;
}

std::unique_ptr<Plugin> make_plugin(std::vector<std::string> args) {
  return std::make_unique<DeepLinkPlugin>(std::move(args));
}

std::optional<std::vector<std::string>> current(const AppHandle& app) {
  auto* plugin = plugins::find_plugin<DeepLinkPlugin>(app);
  if (!plugin || plugin->links_.empty()) return std::nullopt;
  return plugin->links_;
}

}  // namespace halvane::webshell::deep_link
