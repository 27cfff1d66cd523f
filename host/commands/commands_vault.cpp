// vault_store_key, vault_key_hint, vault_has_key and vault_delete_key: the key vault
// over the context's credential store. None of them ever answers with a whole key.
#include "command_table.h"
#include "vault.h"

namespace corvella {

CommandList vault_commands() {
  return {
      {"vault_store_key", Runs::Main,
       [](const Args& args, CommandContext& context) -> nlohmann::json {
         std::string provider = args.string("provider");
         const Secret key(args.string("key"));
         or_fail(vault::store_key(credential_store(context), provider, key.view()));
         return nullptr;
       }},
      {"vault_key_hint", Runs::Main,
       [](const Args& args, CommandContext& context) -> nlohmann::json {
         std::string provider = args.string("provider");
         if (auto hint = vault::key_hint(credential_store(context), provider)) return *hint;
         return nullptr;
       }},
      {"vault_has_key", Runs::Main,
       [](const Args& args, CommandContext& context) -> nlohmann::json {
         std::string provider = args.string("provider");
         return vault::has_key(credential_store(context), provider);
       }},
      {"vault_delete_key", Runs::Main,
       [](const Args& args, CommandContext& context) -> nlohmann::json {
         std::string provider = args.string("provider");
         or_fail(vault::delete_key(credential_store(context), provider));
         return nullptr;
       }},
  };
}

}  // namespace corvella
