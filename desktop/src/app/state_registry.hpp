#pragma once
// At most one shared value per type, found by the type's identity.

#include <memory>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace zuvavir::desktop {

class StateRegistry {
 public:
  // False when a value of this type is already registered.
  template <class T, class... Args>
  bool manage(Args&&... args) {
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
    if (!inserted) return false;
    it->second = std::shared_ptr<void>(std::make_shared<T>(std::forward<Args>(args)...));
    return true;
  }

  template <class T>
  T* find() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace zuvavir::desktop
