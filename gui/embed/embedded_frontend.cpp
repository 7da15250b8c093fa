/*
 * Builds the asset table once from the generated entries and script hashes; each call returns
 * shared ownership of that table.
 */
#include "embed/embedded_frontend.hpp"

#include "embed/frontend_table.hpp"

namespace halvane::gui {

std::shared_ptr<const webshell::AssetTable> embedded_frontend() {
  static const auto table = std::make_shared<const webshell::AssetTable>(generated::frontend_entries(),
                                                                         generated::frontend_script_hashes());
  return table;
}

}  // namespace halvane::gui
