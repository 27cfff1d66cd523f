/*
 * Maps each stream id to its cancel signal, with one mutex guarding the map. A request calls open
 * before it starts and close when it ends; cancel only sets the signal and leaves the entry, so
 * the id stays taken until close.
 */
#include "stream_registry.h"

#include <algorithm>

namespace corvella {

std::shared_ptr<CancelSignal> StreamRegistry::open(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto signal = std::make_shared<CancelSignal>();
  if (!entries_.emplace(id, signal).second) return nullptr;
  return signal;
}

bool StreamRegistry::cancel(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  it->second->cancel();
  return true;
}

bool StreamRegistry::close(const std::string& id, const std::shared_ptr<CancelSignal>& signal) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  // Comparing the signal keeps a caller from removing an entry that a later open made under the
  // same id.
  if (it != entries_.end() && it->second == signal) entries_.erase(it);
  return signal->cancelled();
}

std::size_t StreamRegistry::in_flight() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

StreamRegistry& stream_registry() {
  static StreamRegistry registry;
  return registry;
}

}  // namespace corvella
