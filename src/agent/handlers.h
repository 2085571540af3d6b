#pragma once
// The agent command handlers built so far, one group per file.
#include <nlohmann/json_fwd.hpp>

#include "agent/context.h"
#include "protocol/answer.h"

namespace zelk::agent {

// conversation_commands.cpp
protocol::Answer chat_history(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer chat_get(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer chat_search(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer chat_clear(const nlohmann::json& args, AgentContext& ctx);

// turn_commands.cpp
protocol::Answer chat_send(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer chat_continue(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer chat_cancel(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer chat_compact(const nlohmann::json& args, AgentContext& ctx);

// catalogue_commands.cpp
protocol::Answer chat_providers(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer chat_list_models(const nlohmann::json& args, AgentContext& ctx);

// tool_listing_commands.cpp
protocol::Answer chat_tools(const nlohmann::json& args, AgentContext& ctx);

// permission_commands.cpp
protocol::Answer permission_resolve(const nlohmann::json& args, AgentContext& ctx);

// slash_commands.cpp
protocol::Answer chat_slash_commands(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer chat_custom_commands_expand(const nlohmann::json& args, AgentContext& ctx);

// skill_commands.cpp
protocol::Answer skills_list(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer skills_get(const nlohmann::json& args, AgentContext& ctx);

// tool_approval_commands.cpp
protocol::Answer tool_prepare(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer tool_approve(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer tool_deny(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer tool_pending(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer tool_get(const nlohmann::json& args, AgentContext& ctx);

// tool_execution_commands.cpp
protocol::Answer tool_execute(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer tool_handle_batch(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer tool_execute_isolated(const nlohmann::json& args, AgentContext& ctx);

// tool_audit_commands.cpp
protocol::Answer tool_audit(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer tool_timeline(const nlohmann::json& args, AgentContext& ctx);

// ask_user_commands.cpp
protocol::Answer ask_user_answer(const nlohmann::json& args, AgentContext& ctx);

// credential_commands.cpp
protocol::Answer credential_put(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer credential_list(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer credential_delete(const nlohmann::json& args, AgentContext& ctx);

}  // namespace zelk::agent
