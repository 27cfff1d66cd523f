// A dispatch command's streamed form: when the call names a stream id, the request is
// entered in the stream registry for `cancel_dispatch` while it runs, and its deltas go
// to the caller's stream sink. The entry goes when the call ends, whatever the outcome.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "command.h"
#include "dispatch_result.h"
#include "expected.h"
#include "stream_answer.h"

namespace corvella {

// Without a stream id, `dispatch` runs with no hooks. With one, a request already in
// flight under that id fails the call; a cancelled one fails with `kRequestCancelled`.
Expected<DispatchResult> run_streamed(
    const std::optional<std::string>& stream_id, const CommandContext& context,
    const std::function<Expected<DispatchResult>(std::optional<StreamHooks>)>& dispatch);

// cancel_dispatch: true when a request under the id was in flight and is now cancelled.
CommandList stream_commands();

}  // namespace corvella
