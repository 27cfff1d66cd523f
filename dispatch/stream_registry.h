// The streamed requests in flight, by the id the page gave each, so that one can be
// cancelled from another call. An entry lives exactly as long as its request.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http_client.h"
#include "stream_id.h"

namespace corvella {

class StreamRegistry {
 public:
  // The cancel signal of a new entry, or null when a request under `id` is in flight.
  std::shared_ptr<CancelSignal> open(const std::string& id);
  // Cancels the request under `id`: true when one was in flight (it ends at once and
  // fails with `kRequestCancelled`), false otherwise.
  bool cancel(const std::string& id);
  // Ends the entry `open` made; true when it was cancelled meanwhile, in which case the
  // request fails with `kRequestCancelled` whatever else became of it.
  bool close(const std::string& id, const std::shared_ptr<CancelSignal>& signal);
  std::size_t in_flight() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<CancelSignal>> entries_;
};

// The process's one registry.
StreamRegistry& stream_registry();

}  // namespace corvella
