// Long runs through the window over a simulated network: every row and every
// log line after them is exactly the text the echoes call for, whatever the
// views do to keep up (compact storage, painting once a frame), and what the
// views hand to the screen and to assistive technology is that same text.
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/icmp/IcmpApi.h"
#include "platform/views/list/ListWidget.h"
#include "platform/views/log/LogView.h"
#include "tests/frontend/KorvidFixture.h"

namespace {

using simnet::Host;
using Table = std::vector<std::vector<std::string>>;
using Texts = std::vector<std::string>;

std::string Dotted(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." +
           std::to_string(a >> 8 & 255) + "." + std::to_string(a & 255);
}

class LongRunTest : public KorvidTest {
protected:
    void SetUp() override {
        KorvidTest::SetUp();
        net.recordEchoes = false;
        form->Show();
    }

    // Compares line by line, so that a difference names its line.
    static void ExpectSame(const Texts& actual, const Texts& expected, const char* what) {
        ASSERT_EQ(actual.size(), expected.size()) << what;
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(actual[i], expected[i]) << what << " " << i;
    }
    static void ExpectSame(const Table& actual, const Table& expected) {
        ASSERT_EQ(actual.size(), expected.size()) << "rows";
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(actual[i], expected[i]) << "row " << i;
    }

    // What the views show once they have caught up: the list's model cell by
    // cell, and the log's text as assistive technology reads it.
    void ExpectViewsShow(const Table& rows, const Texts& lines) {
        auto* table = qobject_cast<QAbstractItemView*>(form->ListView1->Widget());
        ASSERT_NE(table, nullptr);
        // Until neither the list's model nor the log has anything due.
        views::ListModel& list = static_cast<views::ListWidget*>(table)->Model();
        auto* logView = static_cast<views::LogView*>(form->DisplayMemo->Widget());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !list.Pending() && !logView->Pending(); }, 5000));
        const QAbstractItemModel* model = table->model();
        ASSERT_EQ(model->rowCount(), static_cast<int>(rows.size()));
        for (int r = 0; r < model->rowCount(); ++r)
            for (int c = 0; c < model->columnCount(); ++c) {
                const auto column = static_cast<std::size_t>(c);
                const std::string expected = column < rows[r].size() ? rows[r][column] : "";
                ASSERT_EQ(model->index(r, c).data().toString().toStdString(), expected)
                    << "row " << r << " column " << c;
            }
        QAccessibleInterface* log = QAccessible::queryAccessibleInterface(form->DisplayMemo->Widget());
        ASSERT_NE(log, nullptr);
        ASSERT_NE(log->textInterface(), nullptr);
        std::string joined;
        for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
        EXPECT_TRUE(log->text(QAccessible::Value).toStdString() == joined)
            << "the log's accessible text differs";
    }
};

TEST_F(LongRunTest, RangeOfAHundredThousandEchoesShowsExactlyEveryRowAndLine) {
    // Most answer; every fifth answers otherwise, every seventh does not.
    constexpr std::uint32_t kFirst = 0x0A000001;  // 10.0.0.1
    constexpr std::uint32_t kCount = 100000;
    net.SetDefault(Host{true, 1, 64, 0, -1});
    for (std::uint32_t i = 0; i < kCount; ++i) {
        if (i % 7 == 3)
            net.SetHost(Dotted(kFirst + i), Host{false});
        else if (i % 5 == 1)
            net.SetHost(Dotted(kFirst + i), Host{true, 3, 128, 4, 32});
    }
    Range(Dotted(kFirst), Dotted(kFirst + kCount - 1));
    Start();
    ASSERT_TRUE(Idle());
    ASSERT_EQ(net.EchoCount(), kCount);

    Table rows;
    Texts lines;
    for (std::uint32_t i = 0; i < kCount; ++i) {
        const std::string host = Dotted(kFirst + i);
        std::vector<std::string> echo;
        if (i % 7 == 3) {
            rows.push_back({host, "*", "*", "*", "ERROR: Request timed out", "*"});
            echo = Failed(host, 64, "Request timed out");
        } else if (i % 5 == 1) {
            rows.push_back({host, "3", "128", "Type (4)", "Received", "32"});
            echo = Answered(host, 64, 32, 3);
        } else {
            rows.push_back({host, "1", "64", "Type (0)", "Received", "64"});
            echo = Answered(host, 64, 64, 1);
        }
        lines.insert(lines.end(), echo.begin(), echo.end());
    }
    ExpectSame(Rows(), rows);
    ExpectSame(Lines(), lines, "line");
    ExpectViewsShow(rows, lines);
}

TEST_F(LongRunTest, SingleHostOfTwentyThousandEchoesAfterAnEarlierRunShowsOnlyItsOwn) {
    net.SetHost("10.9.9.9", Host{true, 2, 55, 0, -1});
    Range("10.0.0.1", "10.0.3.232");  // a thousand that time out, cleared by the next Start
    Start();
    ASSERT_TRUE(Idle());
    Fill("10.9.9.9", "20000");
    form->chkEnd->SetChecked(false);
    Start();
    ASSERT_TRUE(Idle());
    Table rows(20000, {"10.9.9.9", "2", "55", "Type (0)", "Received", "64"});
    Texts lines;
    for (int i = 0; i < 20000; ++i) {
        const auto echo = Answered("10.9.9.9", 64, 64, 2);
        lines.insert(lines.end(), echo.begin(), echo.end());
    }
    ExpectSame(Rows(), rows);
    ExpectSame(Lines(), lines, "line");
    ExpectViewsShow(rows, lines);
}

}  // namespace
