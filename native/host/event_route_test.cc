#include "host/event_route.h"

#include <gtest/gtest.h>

namespace qv::host {
namespace {

using Way = EventRoute::Way;
using Send = EventRoute::Send;

TEST(EventRoute, WithoutTheModuleEveryEventIsEvaluatedAtOnce) {
  EventRoute route;
  EXPECT_EQ(route.route("a"), (Send{Way::Evaluate, "a"}));
  EXPECT_TRUE(route.document_committed().empty());
  route.web_process_ended();
  EXPECT_EQ(route.route("b"), (Send{Way::Evaluate, "b"}));
}

TEST(EventRoute, EventsWaitForTheModulesWordAndThenGoAsMessagesInOrder) {
  EventRoute route;
  route.module_installed();
  EXPECT_FALSE(route.route("a"));
  EXPECT_FALSE(route.route("b"));
  EXPECT_EQ(route.module_ready(), (std::vector<Send>{{Way::Message, "a"}, {Way::Message, "b"}}));
  EXPECT_EQ(route.route("c"), (Send{Way::Message, "c"}));
  // Later documents of the same web process change nothing.
  EXPECT_TRUE(route.document_committed().empty());
  EXPECT_EQ(route.route("d"), (Send{Way::Message, "d"}));
}

TEST(EventRoute, ADocumentWithoutTheModulesWordTurnsToEvaluatedScripts) {
  EventRoute route;
  route.module_installed();
  EXPECT_FALSE(route.route("a"));
  EXPECT_EQ(route.document_committed(), (std::vector<Send>{{Way::Evaluate, "a"}}));
  EXPECT_EQ(route.route("b"), (Send{Way::Evaluate, "b"}));
  // A word that comes late still moves later events to messages.
  EXPECT_TRUE(route.module_ready().empty());
  EXPECT_EQ(route.route("c"), (Send{Way::Message, "c"}));
}

TEST(EventRoute, AfterTheWebProcessEndsEventsWaitForTheNextOnesWord) {
  EventRoute route;
  route.module_installed();
  route.module_ready();
  route.web_process_ended();
  EXPECT_TRUE(route.waiting());
  EXPECT_FALSE(route.route("a"));
  EXPECT_EQ(route.module_ready(), (std::vector<Send>{{Way::Message, "a"}}));
}

TEST(EventRoute, HeldEventsKeepTheNewestUpToTheCap) {
  EventRoute route;
  route.module_installed();
  for (std::size_t i = 0; i < EventRoute::kHeldCap + 3; ++i) route.route(std::to_string(i));
  auto sent = route.module_ready();
  ASSERT_EQ(sent.size(), EventRoute::kHeldCap);
  EXPECT_EQ(sent.front().json, "3");
  EXPECT_EQ(sent.back().json, std::to_string(EventRoute::kHeldCap + 2));
}

}  // namespace
}  // namespace qv::host
