#pragma once
// The core command table: names to handlers. Each subsystem adds its own commands from its
// commands.cpp at start-up; a name added twice is a start-up failure, never a silent
// replacement of the first handler.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/answer.h"
#include "text/text_hash.h"

namespace zelk::protocol {

// Thrown by a registration that would break the tables: a name taken twice, a stop that
// does not exist or is claimed twice. Start-up lets it end the program.
class RegistrationError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A handler bound to the service object it works on: `fn(args, *service)`.
template <typename Service>
Handler bind(std::shared_ptr<Service> service, Answer (*fn)(const nlohmann::json&, Service&)) {
  return
      [service = std::move(service), fn](const nlohmann::json& args) { return fn(args, *service); };
}

// The quick form of a handler, bound like bind.
template <typename Service>
QuickHandler bind_quick(std::shared_ptr<Service> service,
                        QuickAnswer (*fn)(const nlohmann::json&, const std::shared_ptr<Service>&)) {
  return
      [service = std::move(service), fn](const nlohmann::json& args) { return fn(args, service); };
}

class CommandTable {
 public:
  // Throws RegistrationError when `name` is already taken.
  void add(std::string name, Handler handler);
  // The handler registered under exactly this name (case-sensitive), or nullptr.
  const Handler* find(std::string_view name) const;
  // A quick form for a command added already, run on the thread that reads requests, where
  // it must never wait (answer.h); the command's answers must be the same either way. Throws
  // RegistrationError for a name without a handler or with a quick form already.
  void add_quick(const std::string& name, QuickHandler handler);
  const QuickHandler* find_quick(std::string_view name) const;
  // Marks a command added already as one that never waits long (host/command_loop.h's
  // PromptLane): it runs where jobs blocked on the shared pool cannot hold it up. Throws
  // RegistrationError for a name without a handler.
  void mark_prompt(const std::string& name);
  bool is_prompt(std::string_view name) const;
  std::size_t size() const { return handlers_.size(); }
  // Every registered name, in byte order.
  std::vector<std::string> names() const;

 private:
  text::ByText<Handler> handlers_;
  text::ByText<QuickHandler> quick_;
  text::ByText<bool> prompt_;
};

}  // namespace zelk::protocol
