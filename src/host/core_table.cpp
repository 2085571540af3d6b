/*
 * Gathers the handlers of the host's command groups into one hash table and looks commands up in
 * it by name.
 */
#include "host/core_table.h"

#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>

#include "host/operation_commands.h"
#include "host/pane_commands.h"
#include "host/setup_doctor_command.h"
#include "host/system_commands.h"
#include "host/terminal_commands.h"
#include "host/ui_string_commands.h"
#include "host/workspace_commands.h"

namespace zelk::host {
namespace {

using Table = std::unordered_map<std::string_view, CoreHandler>;

Table build_table() {
  Table table;
  add_workspace_commands(table);
  add_pane_commands(table);
  add_operation_commands(table);
  add_system_commands(table);
  add_terminal_commands(table);
  add_setup_doctor_command(table);
  add_ui_string_commands(table);
  return table;
}

}  // namespace

CoreHandler find_core_handler(std::string_view cmd) {
  // Built once, by the first lookup, and only read afterwards, so concurrent lookups need no lock.
  // The keys are views: the names registered must outlive the table.
  static const Table table = build_table();
  auto it = table.find(cmd);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace zelk::host
