/*
 * Checks how events compare and how components own each other. An event pairs an object with one
 * of its methods, and the listener's log shows which method ran. The component tests pass one log
 * to a whole tree, so the order of its entries is the order of destruction.
 */
#include "platform/rtl/Classes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Listener : rtl::TObject {
    std::vector<std::string> log;
    void First(rtl::TObject*) { log.push_back("first"); }
    void Second(rtl::TObject*) { log.push_back("second"); }
};

TEST(TMethod, ComparesByObjectAndMethod) {
    Listener a, b;
    // The method is a template argument and the object a run-time one; equality needs both to
    // match.
    const auto aFirst = rtl::TNotifyEvent::Of<&Listener::First>(&a);
    EXPECT_EQ(aFirst, (rtl::TNotifyEvent::Of<&Listener::First>(&a)));
    EXPECT_NE(aFirst, (rtl::TNotifyEvent::Of<&Listener::Second>(&a)));
    EXPECT_NE(aFirst, (rtl::TNotifyEvent::Of<&Listener::First>(&b)));
    EXPECT_NE(aFirst, rtl::TNotifyEvent());
    EXPECT_FALSE(rtl::TNotifyEvent());
    aFirst(nullptr);
    EXPECT_EQ(a.log, std::vector<std::string>{"first"});
    EXPECT_TRUE(b.log.empty());
}

struct Tracked : rtl::TComponent {
    Tracked(rtl::TComponent* owner, std::vector<std::string>& log, std::string name)
        : rtl::TComponent(owner), log_(log) {
        SetName(std::move(name));
    }
    // Runs before the base destructor frees the owned components, so an owner is logged ahead of
    // them. The log must outlive the whole tree.
    ~Tracked() override { log_.push_back(Name()); }
    std::vector<std::string>& log_;
};

TEST(TComponent, OwnerFreesItsComponentsNewestFirst) {
    std::vector<std::string> log;
    auto* root = new Tracked(nullptr, log, "root");
    new Tracked(root, log, "a");
    auto* b = new Tracked(root, log, "b");
    new Tracked(b, log, "b.1");
    EXPECT_EQ(root->ComponentCount(), 2);
    delete root;
    // root logs itself, then frees its newest component b, which logs and frees b.1; a, the
    // oldest, comes last.
    EXPECT_EQ(log, (std::vector<std::string>{"root", "b", "b.1", "a"}));
}

TEST(TComponent, FreedComponentLeavesItsOwner) {
    std::vector<std::string> log;
    Tracked root(nullptr, log, "root");
    auto* a = new Tracked(&root, log, "a");
    new Tracked(&root, log, "b");
    delete a;
    // Had a stayed listed, root would delete it a second time at the end of the test.
    ASSERT_EQ(root.ComponentCount(), 1);
    EXPECT_EQ(root.Components(0)->Name(), "b");
}

}  // namespace
