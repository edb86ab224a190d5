// The nodes of entries taken out of an unordered map, kept to hold the next
// entries put in: a map of probes in flight that has once held as many as it
// will at once costs no allocation for the probes after.
#pragma once

#include <iterator>
#include <utility>
#include <vector>

namespace quarnel {

template <typename Map>
class NodeSpares {
 public:
  using Key = typename Map::key_type;
  using Value = typename Map::mapped_type;

  // Puts `value` into `map` under `key`, which it must not hold yet.
  Value& Put(Map& map, const Key& key, Value&& value) {
    if (spares_.empty()) {
      return map.emplace(key, std::move(value)).first->second;
    }
    typename Map::node_type node = std::move(spares_.back());
    spares_.pop_back();
    node.key() = key;
    node.mapped() = std::move(value);
    return map.insert(std::move(node)).position->second;
  }

  // Takes the entry at `at` out of `map` and keeps its node: the entry
  // after it.
  typename Map::iterator Take(Map& map, typename Map::iterator at) {
    const typename Map::iterator next = std::next(at);
    spares_.push_back(map.extract(at));
    return next;
  }

  // Takes out the entry under `key`, if there is one: whether there was.
  bool Take(Map& map, const Key& key) {
    const typename Map::iterator found = map.find(key);
    if (found == map.end()) {
      return false;
    }
    Take(map, found);
    return true;
  }

  // Takes out every entry for which `taken(entry)` holds.
  template <typename Predicate>
  void TakeIf(Map& map, Predicate taken) {
    for (typename Map::iterator at = map.begin(); at != map.end();) {
      at = taken(*at) ? Take(map, at) : std::next(at);
    }
  }

 private:
  std::vector<typename Map::node_type> spares_;
};

}  // namespace quarnel
