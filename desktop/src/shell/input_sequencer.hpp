#pragma once
// Keeps a pointer press behind the keys typed before it. The web engine hands
// the page one key event at a time, each once the page has taken the last,
// while pointer events travel on a queue of their own: on a busy page a click
// overtakes keys typed half a second before it, and a button acts on a field
// that is still filling. So a press that comes while keys sent to the page
// are not yet seen there waits, and every input event after it waits in turn,
// until the page has seen them all.
//
// `Event` is the held input (move-only is fine); `deliver` hands one to the
// toolkit and says whether it went to the page as a key event. Nothing here
// knows the toolkit, so the rules are tested without a display.

#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

namespace zuvavir::desktop {

enum class InputKind {
  press,  // a pointer button or touch going down: what acts on the page
  other,  // any other input event (keys, motion, releases, scrolling)
};

template <class Event>
class InputSequencer {
 public:
  using Deliver = std::function<bool(Event&)>;

  explicit InputSequencer(Deliver deliver) : deliver_(std::move(deliver)) {}

  // An input event for the page's window: handed on now, or held behind
  // keys the page has not seen or events held before it.
  void arrive(InputKind kind, Event event) {
    if (held_.empty() && !(kind == InputKind::press && keys_unseen())) {
      pass(event);
      return;
    }
    held_.emplace_back(kind, std::move(event));
  }

  // The page's document has seen `count` key events since it started.
  // Returns whether that is more than it had said before.
  bool page_saw_keys(std::uint64_t count) {
    if (count <= seen_) return false;
    seen_ = count;
    // Keys that reached the page some other way (an automation session's)
    // were never counted here.
    if (sent_ < seen_) sent_ = seen_;
    release();
    return true;
  }

  // A new document: it has seen nothing yet, and what went to the one
  // before it will never be seen.
  void restart() {
    sent_ = 0;
    seen_ = 0;
    release();
  }

  // No key is on its way to the page, yet it has not seen them all: what
  // was sent is taken as seen (a key the engine dropped must not hold the
  // pointer for good).
  void stop_waiting() {
    seen_ = sent_;
    release();
  }

  bool holding() const { return !held_.empty(); }

 private:
  bool keys_unseen() const { return sent_ > seen_; }

  void pass(Event& event) {
    if (deliver_(event)) ++sent_;
  }

  // Hands on held events in order, up to a press that must wait again for
  // keys handed on before it.
  void release() {
    while (!held_.empty()) {
      auto& [kind, event] = held_.front();
      if (kind == InputKind::press && keys_unseen()) return;
      Event next = std::move(event);
      held_.pop_front();
      pass(next);
    }
  }

  Deliver deliver_;
  std::deque<std::pair<InputKind, Event>> held_;
  std::uint64_t sent_ = 0;  // key events handed to the page
  std::uint64_t seen_ = 0;  // of those, what the page says it has seen
};

}  // namespace zuvavir::desktop
