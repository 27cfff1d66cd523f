// quit_app, set_toolbar_expanded and start_resize.
#include "command_table.h"
#include "toolbar_sizing.h"
#include "window_control.h"

namespace corvella {

namespace {

constexpr const char* kNoWindow = "No window: this command needs the Corvella window";

// Held for the whole command, so the window's control outlives the call even if the
// window goes meanwhile (its methods then answer that the window is gone).
std::shared_ptr<WindowControl> window_of(CommandContext& context) {
  auto window = context.window.lock();
  if (!window) throw CommandFailure(kNoWindow);
  return window;
}

}  // namespace

CommandList window_commands() {
  return {
      {"quit_app", Runs::Main,
       [](const Args&, CommandContext& context) -> nlohmann::json {
         if (context.quit) context.quit();
         return nullptr;
       }},
      {"set_toolbar_expanded", Runs::Async,
       [](const Args& args, CommandContext& context) -> nlohmann::json {
         bool expanded = args.boolean("expanded");
         auto collapsed_height = args.optional_number("collapsedHeight");
         const auto window = window_of(context);
         window->set_inner_size(toolbar_size(window->current_monitor(), expanded, collapsed_height));
         return nullptr;
       }},
      {"start_resize", Runs::Async,
       [](const Args&, CommandContext& context) -> nlohmann::json {
         window_of(context)->start_resize();
         return nullptr;
       }},
  };
}

}  // namespace corvella
