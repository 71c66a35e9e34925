#pragma once

// Actions and key bindings. An action is a plain struct with a static name:
//
//   struct ZoomIn { static constexpr std::string_view kName = "marvek::ZoomIn"; };
//
// Bindings map a keystroke, optionally inside a key context, to an action; the window
// dispatches the action along the focus path.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "ui/input.hpp"
#include "ui/type_tag.hpp"
#include "ui/ui_error.hpp"

namespace marvek::ui {

using ActionTypeId = TypeTag;

template <class A>
ActionTypeId action_type_id() {
  return type_tag<A>();
}

template <class A>
concept ActionType = std::is_copy_constructible_v<A> && requires {
  { A::kName } -> std::convertible_to<std::string_view>;
};

// An action of any type.
class AnyAction {
 public:
  template <class A>
  requires(!std::is_same_v<std::decay_t<A>, AnyAction> && ActionType<A>)
      AnyAction(A action)  // NOLINT(google-explicit-constructor): bindings name actions by value
      : model_(std::make_shared<Model<A>>(std::move(action))) {}

  std::string_view name() const { return model_->name(); }
  ActionTypeId type() const { return model_->type(); }
  template <class A>
  const A* as() const {
    return type() == action_type_id<A>() ? &static_cast<const Model<A>*>(model_.get())->value
                                         : nullptr;
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual std::string_view name() const = 0;
    virtual ActionTypeId type() const = 0;
  };
  template <class A>
  struct Model final : Concept {
    explicit Model(A v) : value(std::move(v)) {}
    std::string_view name() const override { return A::kName; }
    ActionTypeId type() const override { return action_type_id<A>(); }
    A value;
  };
  std::shared_ptr<const Concept> model_;
};

// Actions by name, for bindings read from settings.
class ActionRegistry {
 public:
  template <ActionType A>
  requires std::is_default_constructible_v<A>
  void add() {
    builders_[std::string(A::kName)] = [] { return AnyAction(A{}); };
  }
  Result<AnyAction, UiError> build(std::string_view name) const;
  bool contains(std::string_view name) const;

 private:
  std::unordered_map<std::string, AnyAction (*)()> builders_;
};

struct KeyBinding {
  Keystroke keystroke;
  AnyAction action;
  // The binding applies only where an element on the focus path declares this key context.
  std::optional<std::string> context;

  static Result<KeyBinding, UiError> make(std::string_view keystroke, AnyAction action,
                                          std::optional<std::string_view> context = std::nullopt);
};

class Keymap {
 public:
  void add(KeyBinding binding) { bindings_.push_back(std::move(binding)); }
  void clear() { bindings_.clear(); }
  const std::vector<KeyBinding>& bindings() const { return bindings_; }

 private:
  std::vector<KeyBinding> bindings_;
};

}  // namespace marvek::ui
