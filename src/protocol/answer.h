#pragma once
// What a command handler answers, and the shapes of handlers and module stops.
#include <functional>
// The full header: an answer holds its value, and std::optional/std::function of one need
// the complete type.
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "protocol/error.h"
#include "runtime/later.h"

namespace zelk::protocol {

// A result value or the error the front end sees.
using Answer = std::expected<nlohmann::json, Error>;

// One command of a table: takes the request's argument value.
using Handler = std::function<Answer(const nlohmann::json& args)>;

// A quick handler runs on the thread that read the request, so it never waits: it answers at
// once, or has put the work in its owner's queue there and then and hands back its answer to
// come, which the host writes when it does.
using QuickAnswer = runtime::NowOrLater<Answer>;
using QuickHandler = std::function<QuickAnswer(const nlohmann::json& args)>;

// A module stop is offered every command before the core table; it answers nullopt for a
// name that is not its own, and the command moves on to the next owner.
using ModuleDispatcher =
    std::function<std::optional<Answer>(std::string_view cmd, const nlohmann::json& args)>;

}  // namespace zelk::protocol
