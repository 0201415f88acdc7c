/*
 * Checks the order in which InputSequencer hands events to its callback when a press has to wait
 * until the page has seen the keys delivered before it. Events go in through a Recorder, whose
 * callback logs what gets through and returns whether it was a key for the page. page_saw_keys
 * takes a running total, not an increment, and delivers whatever that total releases before it
 * returns, so the log can be compared right after the call.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/input_sequencer.hpp"

using namespace zuvavir::desktop;

namespace {

// An input event by name: "k..." is a key that reaches the page, anything
// else is not a key. What is delivered is recorded in order.
struct Recorder {
  std::vector<std::string> delivered;
  // The callback captures this, so a Recorder must stay where it was built.
  InputSequencer<std::unique_ptr<std::string>> sequencer{[this](std::unique_ptr<std::string>& event) {
    delivered.push_back(*event);
    return event->starts_with("k");
  }};

  void press(const std::string& name) { sequencer.arrive(InputKind::press, std::make_unique<std::string>(name)); }
  void other(const std::string& name) { sequencer.arrive(InputKind::other, std::make_unique<std::string>(name)); }
};

using Names = std::vector<std::string>;

}  // namespace

TEST(InputSequencer, APressWithEveryKeySeenGoesAtOnce) {
  Recorder r;
  r.press("down");
  r.other("up");
  EXPECT_EQ(r.delivered, (Names{"down", "up"}));
  r.other("k1");
  r.other("k2");
  EXPECT_TRUE(r.sequencer.page_saw_keys(2));
  r.press("down2");
  EXPECT_EQ(r.delivered, (Names{"down", "up", "k1", "k2", "down2"}));
  EXPECT_FALSE(r.sequencer.holding());
}

TEST(InputSequencer, APressWaitsForTheKeysBeforeItAndWhatFollowsWaitsBehindIt) {
  Recorder r;
  r.other("k1");
  r.other("k2");
  r.other("k3");
  r.press("down");
  r.other("motion");
  r.other("up");
  r.other("k4");  // typed after the click: stays after it
  EXPECT_EQ(r.delivered, (Names{"k1", "k2", "k3"}));
  EXPECT_TRUE(r.sequencer.holding());

  // True means the total rose, not that the press was released: 2 of 3 keys are seen.
  EXPECT_TRUE(r.sequencer.page_saw_keys(2));
  EXPECT_EQ(r.delivered, (Names{"k1", "k2", "k3"})) << "one key is still unseen";
  EXPECT_FALSE(r.sequencer.page_saw_keys(2)) << "no progress";
  EXPECT_TRUE(r.sequencer.page_saw_keys(3));
  EXPECT_EQ(r.delivered, (Names{"k1", "k2", "k3", "down", "motion", "up", "k4"}));
  EXPECT_FALSE(r.sequencer.holding());
}

TEST(InputSequencer, AHeldPressWaitsAgainForKeysReleasedBeforeIt) {
  Recorder r;
  r.other("k1");
  r.press("down1");
  r.other("k2");
  r.press("down2");
  r.other("k3");
  // Total 1 covers k1, so down1 and k2 go out; k2 is now an unseen second key, which holds down2
  // until the total is 2.
  r.sequencer.page_saw_keys(1);
  EXPECT_EQ(r.delivered, (Names{"k1", "down1", "k2"}));
  EXPECT_TRUE(r.sequencer.holding());
  r.sequencer.page_saw_keys(2);
  EXPECT_EQ(r.delivered, (Names{"k1", "down1", "k2", "down2", "k3"}));
}

TEST(InputSequencer, KeysOnlyThePageCountedHoldNothing) {
  // An automation session hands the page keys this side never sees.
  Recorder r;
  EXPECT_TRUE(r.sequencer.page_saw_keys(5));
  // Delivered after a total of 5, k1 counts as the sixth key, so the press waits for 6.
  r.other("k1");
  r.press("down");
  EXPECT_EQ(r.delivered, (Names{"k1"}));
  r.sequencer.page_saw_keys(6);
  EXPECT_EQ(r.delivered, (Names{"k1", "down"}));
}

TEST(InputSequencer, ANewDocumentOrTheEndOfWaitingReleasesWhatIsHeld) {
  for (const bool new_document : {true, false}) {
    SCOPED_TRACE(new_document ? "restart" : "stop waiting");
    Recorder r;
    r.other("k1");
    r.press("down");
    r.other("up");
    if (new_document) {
      r.sequencer.restart();
    } else {
      r.sequencer.stop_waiting();
    }
    EXPECT_EQ(r.delivered, (Names{"k1", "down", "up"}));
    EXPECT_FALSE(r.sequencer.holding());
    // From there the count goes on as usual.
    r.other("k2");
    r.press("down2");
    EXPECT_EQ(r.delivered.back(), "k2");
    // After restart k2 is key 1 of a fresh count; after stop_waiting k1 still counts, making k2
    // the second.
    r.sequencer.page_saw_keys(new_document ? 1 : 2);
    EXPECT_EQ(r.delivered.back(), "down2");
  }
}
