// vault_store_key, vault_key_hint, vault_has_key and vault_delete_key: the key vault
// over the platform's credential store. None of them ever answers with a whole key.
#include "command_table.h"
#include "qtkeychain_store.h"
#include "vault.h"

namespace corvella {

namespace {

vault::CredentialStore& store() { return vault::system_credential_store(); }

}  // namespace

CommandList vault_commands() {
  return {
      {"vault_store_key", Runs::Main,
       [](const Args& args, CommandContext&) -> nlohmann::json {
         std::string provider = args.string("provider");
         const Secret key(args.string("key"));
         or_fail(vault::store_key(store(), provider, key.view()));
         return nullptr;
       }},
      {"vault_key_hint", Runs::Main,
       [](const Args& args, CommandContext&) -> nlohmann::json {
         std::string provider = args.string("provider");
         if (auto hint = vault::key_hint(store(), provider)) return *hint;
         return nullptr;
       }},
      {"vault_has_key", Runs::Main,
       [](const Args& args, CommandContext&) -> nlohmann::json {
         std::string provider = args.string("provider");
         return vault::has_key(store(), provider);
       }},
      {"vault_delete_key", Runs::Main,
       [](const Args& args, CommandContext&) -> nlohmann::json {
         std::string provider = args.string("provider");
         or_fail(vault::delete_key(store(), provider));
         return nullptr;
       }},
  };
}

}  // namespace corvella
