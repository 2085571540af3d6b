/*
 * Converts a ClientIR from and to JSON. Reading goes through one RecordReader, which is asked for
 * an error only at the end. Writing streams the fields through a CompactWriter, and the tree
 * overload reuses that same function, so both outputs share one key list.
 */
#include "conversation/client_ir.h"

#include <nlohmann/json.hpp>

#include "json/compact_writer.h"
#include "json/record_reader.h"

namespace zelk::conversation {

std::expected<ClientIR, std::string> client_ir_from_value(const nlohmann::json& value) {
  ClientIR ir;
  zelk::json::RecordReader r(value, "struct ClientIR",
                             {"need_tools", "goal", "steps", "files", "constraints", "tool_hints",
                              "is_repair", "force_read_first"});
  r.boolean("need_tools", ir.need_tools, false);
  r.text("goal", ir.goal, "");
  r.text_list("steps", ir.steps, {});
  r.text_list("files", ir.files, {});
  r.text_list("constraints", ir.constraints, {});
  r.text_list("tool_hints", ir.tool_hints, {});
  r.boolean("is_repair", ir.is_repair, false);
  r.boolean("force_read_first", ir.force_read_first, false);
  // The reads above hand back nothing to check, so a failure reaches the caller only here.
  if (auto error = r.finish()) return std::unexpected(std::move(*error));
  return ir;
}

void write_client_ir(zelk::json::CompactWriter& w, const ClientIR& ir) {
  // Key order is kept by hand: "files" comes before "force_read_first" because 'i' sorts before
  // 'o'. Put a new key at its sorted place.
  w.begin_object();
  w.key("constraints").strings(ir.constraints);
  w.key("files").strings(ir.files);
  w.key("force_read_first").boolean(ir.force_read_first);
  w.key("goal").string(ir.goal);
  w.key("is_repair").boolean(ir.is_repair);
  w.key("need_tools").boolean(ir.need_tools);
  w.key("steps").strings(ir.steps);
  w.key("tool_hints").strings(ir.tool_hints);
  w.end_object();
}

nlohmann::json write_client_ir(const ClientIR& ir) {
  return zelk::json::written_tree(ir, write_client_ir);
}

}  // namespace zelk::conversation
