// The model names a local runtime lists, read from the listing's JSON as it streams
// past, without building a document in memory.
#pragma once

#include <string>
#include <vector>

namespace corvella {

// Ollama's form first: a top-level "models" list gives the string "name" of each of
// its objects; otherwise a top-level "data" list (the OpenAI-compatible form) gives
// the string "id" of each. Anything else, a body that is not JSON included, gives no
// names. Names are kept as received, duplicates too; of repeated keys the last counts.
std::vector<std::string> read_model_names(const std::string& body);

}  // namespace corvella
