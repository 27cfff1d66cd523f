// quit_app, set_toolbar_expanded and start_resize.
#include "command_table.h"
#include "toolbar_sizing.h"
#include "window_control.h"

namespace corvella {

namespace {

constexpr const char* kNoWindow = "No window: this command needs the Corvella window";

WindowControl& window_of(CommandContext& context) {
  if (!context.window) throw CommandFailure(kNoWindow);
  return *context.window;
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
         WindowControl& window = window_of(context);
         window.set_inner_size(toolbar_size(window.current_monitor(), expanded, collapsed_height));
         return nullptr;
       }},
      {"start_resize", Runs::Async,
       [](const Args&, CommandContext& context) -> nlohmann::json {
         window_of(context).start_resize();
         return nullptr;
       }},
  };
}

}  // namespace corvella
