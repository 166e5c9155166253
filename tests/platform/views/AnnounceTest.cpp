// A long text as assistive technology hears of it: everything that changed
// within one frame comes as one update, and replaying the updates on a copy
// of the text gives the text itself.
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/views/log/TextAnnouncer.h"

namespace views {
namespace {

// A text kept as lines joined by "\n", changed the way the log changes, with
// every change announced before it is made, as the log does.
class AnnounceTest : public ::testing::Test {
public:
    QString Text() const { return lines.join('\n'); }
    int OffsetOfLine(int line) const {
        int at = 0;
        for (int i = 0; i < line; ++i) at += static_cast<int>(lines[i].size()) + 1;
        return at;
    }
    std::function<QString(int, int)> Between() const {
        return [this](int a, int b) {
            const QString t = Text();
            return b < 0 ? t.mid(a) : t.mid(a, b - a);
        };
    }
    void Add(const QString& line) {
        announcer.Before(static_cast<int>(Text().size()), Between());
        lines.append(line);
    }
    void Delete(int index) {
        int at = OffsetOfLine(index);
        if (index + 1 == lines.size() && index > 0) --at;
        announcer.Before(at, Between());
        lines.removeAt(index);
    }
    void Clear() {
        if (!lines.isEmpty()) announcer.Before(0, Between());
        lines.clear();
    }
    // The frame: what the announcer would tell now.
    void Frame() {
        if (auto u = announcer.Take(Between())) seen.push_back(*u);
    }

    // Applies every update to `copy`.
    void Replay() {
        for (const TextAnnouncer::Update& u : seen) {
            ASSERT_LE(u.position + u.removed.size(), copy.size());
            ASSERT_EQ(copy.mid(u.position, u.removed.size()), u.removed) << "an update removed other text";
            copy.replace(u.position, u.removed.size(), u.inserted);
        }
        seen.clear();
    }

    TextAnnouncer announcer;
    QStringList lines;
    std::vector<TextAnnouncer::Update> seen;
    QString copy;
};

// A run writes four lines an echo and rewrites one: a thousand echoes in
// one frame are one update, not six thousand.
TEST_F(AnnounceTest, AFramesLinesReachAssistiveTechnologyAsOneUpdate) {
    for (int echo = 0; echo < 1000; ++echo) {
        Add("Sending 64 bytes to 127.0.0.1");
        Delete(static_cast<int>(lines.size()) - 1);
        Add("Sending 64 bytes to 127.0.0.1, Received 64 bytes ");
        Add("Statistics for 127.0.0.1");
        Add("64 Bytes Transmitted, 64 Bytes Received in 0 msecs , 0 % Packet Loss");
        Add("");
    }
    EXPECT_TRUE(seen.empty()) << "told before the frame";
    Frame();
    EXPECT_EQ(seen.size(), 1u);
    Replay();
    EXPECT_EQ(copy, Text());
    Frame();
    EXPECT_TRUE(seen.empty()) << "a frame with no change told something";
}

TEST_F(AnnounceTest, ChangesThatReachBackIntoToldTextReplayToTheSameText) {
    for (int i = 0; i < 20; ++i) Add(QString("line %1").arg(i));
    Frame();
    Replay();
    const struct {
        const char* what;
        std::function<void(AnnounceTest&)> change;
    } cases[] = {
        {"the last line goes, the one before is rewritten",
         [](AnnounceTest& t) {
             t.Delete(static_cast<int>(t.lines.size()) - 1);
             t.Delete(static_cast<int>(t.lines.size()) - 1);
             t.Add("rewritten");
             t.Add("");
         }},
        {"a line from the middle goes", [](AnnounceTest& t) { t.Delete(5); }},
        {"the first line goes, then one is added",
         [](AnnounceTest& t) {
             t.Delete(0);
             t.Add("added");
         }},
        {"everything is cleared, then one line added",
         [](AnnounceTest& t) {
             t.Clear();
             t.Add("Unknown Host 'nowhere'");
         }},
        {"the only line goes", [](AnnounceTest& t) { t.Delete(0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change(*this);
        Frame();
        EXPECT_LE(seen.size(), 1u);
        Replay();
        EXPECT_EQ(copy, Text());
    }
}

}  // namespace
}  // namespace views
