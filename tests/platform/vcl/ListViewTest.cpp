// The report list: rows and cells, clearing, selection and copying, what
// assistive technology reads, and how the view catches up with a run.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "platform/stores/RecordWriter.h"
#include "platform/vcl/Vcl.h"
#include "platform/views/common/FrameClock.h"
#include "platform/views/list/ListWidget.h"
#include "tests/support/vcl/VclTesting.h"

using namespace vcl;
using views::FrameIntervalMs;

namespace {

class ListViewTest : public vcl_testing::VclTest {
protected:
    void SetUp() override {
        VclTest::SetUp();
        form = new TForm(app());
        list = new TListView(form);
        list->SetParent(form);
        list->SetAlign(TAlign::alClient);
        list->SetViewStyle(TViewStyle::vsReport);
        list->SetReadOnly(true);
        list->SetRowSelect(true);
        list->AddColumn("IP Address", 120);
        list->AddColumn("Round Trip Time(mSec)", 130);
        list->AddColumn("Status", 80);
    }
    views::ListWidget* Table() const { return dynamic_cast<views::ListWidget*>(list->Widget()); }
    // The view learns of new rows and cells at the next frame of the display,
    // of rows out of sight within a tenth of a second.
    // Waits until the model has nothing left to tell the view, then lets
    // the repaint it asked for happen.
    void Settle() {
        views::ListModel& model = static_cast<views::ListWidget*>(Table())->Model();
        EXPECT_TRUE(QTest::qWaitFor([&model] { return !model.Pending(); }, 5000));
        // What the view does in turn (its own layout, then the repaint
        // that asks for) takes a few passes of the loop.
        for (int pass = 0; pass < 4; ++pass) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    // One row as an echo's handlers fill it: caption first, sub-items later.
    TListItem AddRow(const std::string& caption, const std::vector<std::string>& subItems) {
        TListItem item = list->Items().Add();
        item.SetCaption(caption);
        for (const auto& s : subItems) item.SubItems().Add(s);
        return item;
    }

    TForm* form = nullptr;
    TListView* list = nullptr;
};

TEST_F(ListViewTest, Rows_AddAndFillShowInTheirColumns) {
    TListItem first = AddRow("10.0.0.1", {"2", "Received"});
    TListItem second = list->Items().Add();
    second.SetCaption("10.0.0.2");
    // The first row is filled after the second was added.
    first.SubItems().Add("extra, not shown");
    second.SubItems().Add("*");

    ASSERT_EQ(list->Items().Count(), 2);
    EXPECT_EQ(list->Items().Item(0), first);
    EXPECT_EQ(first.SubItems().Count(), 3);
    EXPECT_EQ(first.SubItems().Strings(1), "Received");
    EXPECT_EQ(second.SubItems().Strings(0), "*");
    const QAbstractItemModel* model = Table()->model();
    EXPECT_EQ(model->rowCount(), 0) << "the view heard of the rows inside the calls";
    Settle();
    ASSERT_EQ(model->rowCount(), 2);
    ASSERT_EQ(model->columnCount(), 3);
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Round Trip Time(mSec)");
    EXPECT_EQ(Table()->horizontalHeader()->sectionSize(1), 130);
    EXPECT_EQ(list->ColumnWidth(0), 120);
    EXPECT_EQ(model->index(0, 0).data().toString(), "10.0.0.1");
    EXPECT_EQ(model->index(0, 2).data().toString(), "Received");
    EXPECT_EQ(model->index(1, 1).data().toString(), "*");
    EXPECT_EQ(model->index(1, 2).data().toString(), "");
}

// Rows kept as records: their cells are the writer's, they follow the
// record when it changes, and a row renamed since keeps its name and gets
// the record's sub-items added.
TEST_F(ListViewTest, RecordRows_ShowTheWritersCellsAndFollowTheirRecord) {
    struct Writer : stores::RowWriter {
        std::vector<std::vector<std::string>> cells;
        std::size_t Cells(std::uint32_t record) const override { return cells[record].size(); }
        void WriteCell(std::uint32_t record, std::size_t column, std::string& out) const override {
            out = column < cells[record].size() ? cells[record][column] : std::string();
        }
    } writer;
    writer.cells = {{"10.0.0.1"}, {"10.0.0.2"}};
    list->SetRowWriter(&writer);
    TListItem first = list->Items().AddRecord(0);
    TListItem second = list->Items().AddRecord(1);
    EXPECT_EQ(first.Caption(), "10.0.0.1");
    EXPECT_EQ(first.SubItems().Count(), 0);
    writer.cells[0] = {"10.0.0.1", "2", "Received"};
    first.RecordChanged(0);
    EXPECT_EQ(first.SubItems().Count(), 2);
    EXPECT_EQ(first.SubItems().Strings(1), "Received");
    second.SetCaption("renamed");
    writer.cells[1] = {"10.0.0.2", "*", "ERROR: Request timed out"};
    second.RecordChanged(1);
    EXPECT_EQ(second.Caption(), "renamed");
    ASSERT_EQ(second.SubItems().Count(), 2);
    EXPECT_EQ(second.SubItems().Strings(1), "ERROR: Request timed out");
    Settle();
    EXPECT_EQ(Table()->model()->index(0, 2).data().toString(), "Received");
    list->SetRowWriter(nullptr);
    EXPECT_EQ(first.Caption(), "") << "without a writer a record row has no text";
}

TEST_F(ListViewTest, Clear_EmptiesTheListAndOldItemsRaise) {
    TListItem item = AddRow("10.0.0.1", {"2"});
    list->Items().Clear();
    EXPECT_EQ(list->Items().Count(), 0);
    EXPECT_EQ(Table()->model()->rowCount(), 0);
    EXPECT_THROW(item.Caption(), rtl::ERangeError);
    EXPECT_THROW(item.SubItems().Add("x"), rtl::ERangeError);
    EXPECT_THROW(list->Items().Item(0), rtl::ERangeError);
    EXPECT_THROW(TListItem().Caption(), rtl::Exception);
    AddRow("10.0.0.9", {});
    EXPECT_EQ(list->Items().Item(0).Caption(), "10.0.0.9");
}

TEST_F(ListViewTest, CtrlACtrlC_CopiesAllRowsTabSeparated) {
    AddRow("10.0.0.1", {"2", "Received"});
    AddRow("10.0.0.2", {"*"});
    QTest::keyClick(Table(), Qt::Key_A, Qt::ControlModifier);
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(Table(), Qt::Key_C, Qt::ControlModifier);
    const std::string expected = "10.0.0.1\t2\tReceived\n10.0.0.2\t*\t\n";
    EXPECT_EQ(list->SelectedText(), expected);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected);
}

TEST_F(ListViewTest, SelectedText_RowsInOrderWhateverTheOrderOfSelecting) {
    for (int i = 0; i < 5; ++i) AddRow("10.0.0." + std::to_string(i), {std::to_string(i)});
    Settle();
    QItemSelectionModel* selection = Table()->selectionModel();
    const auto flags = QItemSelectionModel::Select | QItemSelectionModel::Rows;
    selection->select(Table()->model()->index(3, 0), flags);
    selection->select(Table()->model()->index(1, 0), flags);
    selection->select(Table()->model()->index(2, 1), flags);
    EXPECT_EQ(list->SelectedText(), "10.0.0.1\t1\t\n10.0.0.2\t2\t\n10.0.0.3\t3\t\n");
}

TEST_F(ListViewTest, ContextMenu_SelectAllThenCopy) {
    AddRow("10.0.0.1", {"2", "Received"});
    AddRow("10.0.0.2", {"3", "Received"});
    form->Show();
    auto openMenu = [this] {
        const QPoint at = Table()->viewport()->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, Table()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(Table()->viewport(), &event);
    };
    vcl_testing::ChooseFromNextPopup("Select All");
    openMenu();
    ASSERT_TRUE(vcl_testing::WaitForPopupChoice());
    vcl_testing::ChooseFromNextPopup("Copy");
    QGuiApplication::clipboard()->clear();
    openMenu();
    ASSERT_TRUE(vcl_testing::WaitForPopupChoice());
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "10.0.0.1\t2\tReceived\n10.0.0.2\t3\tReceived\n");
}

TEST_F(ListViewTest, Accessibility_CellsNameTheirColumnHeader) {
    AddRow("10.0.0.1", {"2", "Received"});
    form->Show();
    Settle();
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(Table());
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->tableInterface(), nullptr);
    QAccessibleInterface* cell = table->tableInterface()->cellAt(0, 2);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(QAccessible::Name), "Received");
    const auto headers = cell->tableCellInterface()->columnHeaderCells();
    ASSERT_EQ(headers.size(), 1);
    EXPECT_EQ(headers[0]->text(QAccessible::Name), "Status");
    // Qt hands the header cells out without caching them: give them back.
    for (QAccessibleInterface* h : headers) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(h));
}

TEST_F(ListViewTest, Add_NeverPaintsInsideTheCallAndAtMostOnceAFrame) {
    form->Show();
    Settle();
    vcl_testing::PaintCounter counter;
    Table()->viewport()->installEventFilter(&counter);
    for (int i = 0; i < 100; ++i) AddRow("10.0.0.1", {"2", "Received"});
    EXPECT_EQ(counter.paints, 0) << "a row added painted at once";
    // A run: a row added and filled and the loop given a pass, over and over.
    QElapsedTimer clock;
    clock.start();
    int steps = 0;
    while (clock.elapsed() < 300) {
        AddRow("127.0.0." + std::to_string(++steps), {"0", "Received"});
        app()->ProcessMessages();
    }
    const qint64 elapsed = clock.elapsed();
    // Changes that stream in repaint at the views' own pace, not every frame.
    const int frames = static_cast<int>(elapsed / views::RepaintIntervalMs(Table())) + 2;
    EXPECT_GT(steps, 50);
    EXPECT_GE(counter.paints, 1) << "never painted during the run";
    EXPECT_LE(counter.paints, frames) << steps << " steps in " << elapsed << " ms";
    Settle();
    EXPECT_EQ(Table()->model()->rowCount(), 100 + steps);
}

// Whether any pixel of a strip of the image differs from the strip's first.
bool Inked(const QImage& image, QRect strip) {
    strip &= image.rect();
    if (strip.isEmpty()) return false;
    const QColor background = image.pixelColor(strip.topLeft());
    for (int y = strip.top(); y <= strip.bottom(); ++y)
        for (int x = strip.left(); x <= strip.right(); ++x)
            if (image.pixelColor(x, y) != background) return true;
    return false;
}

TEST_F(ListViewTest, Paint_RowsAddedOnScreenArePaintedThoseBelowOnlyMoveTheScrollBar) {
    form->SetClientWidth(340);
    form->SetClientHeight(160);
    form->Show();
    Settle();
    const QAbstractItemModel* model = Table()->model();
    auto rowStrip = [&](int row) {
        const QRect r = Table()->visualRect(model->index(row, 0));
        return QRect(r.left() + 2, r.top() + 1, r.width() - 4, r.height() - 2);
    };
    AddRow("10.0.0.1", {"2", "Received"});
    Settle();
    EXPECT_TRUE(Inked(Table()->viewport()->grab().toImage(), rowStrip(0))) << "the first row is not drawn";
    AddRow("10.0.0.2", {"3", "Received"});
    Settle();
    EXPECT_TRUE(Inked(Table()->viewport()->grab().toImage(), rowStrip(1))) << "the second row is not drawn";

    for (int i = 0; i < 100; ++i) AddRow("10.0.1." + std::to_string(i), {"1", "Received"});
    Settle();
    vcl_testing::PaintCounter counter;
    Table()->viewport()->installEventFilter(&counter);
    const int maximum = Table()->verticalScrollBar()->maximum();
    for (int i = 0; i < 100; ++i) AddRow("10.0.2." + std::to_string(i), {"1", "Received"});
    Settle();
    EXPECT_EQ(counter.paints, 0) << "rows out of sight repainted the rows on screen";
    EXPECT_GT(Table()->verticalScrollBar()->maximum(), maximum) << "the scroll bar did not learn of the rows";

    Table()->scrollToBottom();
    Settle();
    EXPECT_GE(counter.paints, 1);
    const int last = model->rowCount() - 1;
    EXPECT_EQ(Table()->rowAt(Table()->viewport()->height() - 2), last);
    EXPECT_EQ(model->index(last, 0).data().toString(), "10.0.2.99");
    EXPECT_TRUE(Inked(Table()->viewport()->grab().toImage(), rowStrip(last))) << "the last row is not drawn";
}

TEST_F(ListViewTest, Paint_APictureTakenBeforeTheFrameShowsEveryRow) {
    form->Show();
    Settle();
    AddRow("10.0.0.1", {"2", "Received"});
    AddRow("10.0.0.2", {"3", "Received"});
    const QImage image = Table()->viewport()->grab().toImage();  // no frame has passed
    const QAbstractItemModel* model = Table()->model();
    ASSERT_EQ(model->rowCount(), 2);
    const QRect r = Table()->visualRect(model->index(1, 0));
    EXPECT_TRUE(Inked(image, QRect(r.left() + 2, r.top() + 1, r.width() - 4, r.height() - 2)))
        << "the second row is not in the picture";
}

TEST_F(ListViewTest, Cells_ChangedAfterTheViewSawTheRowReachItAtTheNextFrame) {
    TListItem first = AddRow("10.0.0.1", {});
    TListItem second = AddRow("10.0.0.2", {"5"});
    Settle();
    // Out of turn: the first row is no longer the last, renamed and filled;
    // the last row renamed after its sub-items.
    first.SetCaption("10.0.0.100 [host]");
    first.SubItems().Add("7");
    second.SetCaption("x");
    second.SubItems().Add("Received");
    EXPECT_EQ(first.Caption(), "10.0.0.100 [host]");
    EXPECT_EQ(second.SubItems().Strings(1), "Received");
    Settle();
    const QAbstractItemModel* model = Table()->model();
    EXPECT_EQ(model->index(0, 0).data().toString(), "10.0.0.100 [host]");
    EXPECT_EQ(model->index(0, 1).data().toString(), "7");
    EXPECT_EQ(model->index(1, 0).data().toString(), "x");
    EXPECT_EQ(model->index(1, 1).data().toString(), "5");
    EXPECT_EQ(model->index(1, 2).data().toString(), "Received");
    // Rows after a moved one still find their cells.
    TListItem third = AddRow("10.0.0.3", {"1", "Received"});
    first.SubItems().Add("Received");
    EXPECT_EQ(list->Items().Item(1).Caption(), "x");
    EXPECT_EQ(third.SubItems().Strings(1), "Received");
    EXPECT_EQ(first.SubItems().Count(), 2);
}

TEST_F(ListViewTest, Selection_StaysOnItsRowsWhileARunAddsMore) {
    form->Show();
    for (int i = 0; i < 5; ++i) AddRow("10.0.0." + std::to_string(i), {std::to_string(i)});
    Settle();
    const QModelIndex second = Table()->model()->index(1, 0);
    Table()->selectionModel()->select(second, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    for (int i = 5; i < 500; ++i) {
        AddRow("10.0.0." + std::to_string(i), {std::to_string(i)});
        app()->ProcessMessages();
    }
    Settle();
    EXPECT_EQ(list->SelectedText(), "10.0.0.1\t1\t\n");
}

TEST_F(ListViewTest, CtrlA_RightAfterAddingSelectsEveryRowNotOnlyThoseShown) {
    form->Show();
    Settle();
    AddRow("10.0.0.1", {"2", "Received"});
    AddRow("10.0.0.2", {"3", "Received"});
    // No frame has passed: the keys still see both rows.
    QTest::keyClick(Table(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(list->SelectedText(), "10.0.0.1\t2\tReceived\n10.0.0.2\t3\tReceived\n");
}

TEST_F(ListViewTest, LongList_EveryCellExactAfterAHundredThousandRows) {
    // Six cells a row as an echo's handlers fill them, read back through
    // the items, the model the view shows and Ctrl+A, Ctrl+C.
    list->AddColumn("TTL", 40);
    list->AddColumn("TOS", 60);
    list->AddColumn("Size", 40);
    form->Show();
    std::string expected;
    for (int i = 0; i < 100000; ++i) {
        const std::string address = "127.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        const std::vector<std::string> cells =
            i % 7 == 3 ? std::vector<std::string>{"*", "*", "*", "ERROR: Timed out", "*"}
                       : std::vector<std::string>{std::to_string(i % 3), "64", "Type (0)", "Received", "64"};
        AddRow(address, cells);
        expected += address;
        for (const std::string& c : cells) expected += "\t" + c;
        expected += "\n";
        if (i % 1000 == 0) app()->ProcessMessages();
    }
    Settle();
    const QAbstractItemModel* model = Table()->model();
    ASSERT_EQ(model->rowCount(), 100000);
    std::size_t at = 0;
    for (int row = 0; row < 100000; ++row) {
        const std::size_t end = expected.find('\n', at);
        const std::string line = expected.substr(at, end - at);
        at = end + 1;
        std::string fromItems = list->Items().Item(row).Caption(), fromModel;
        for (int c = 0; c < 5; ++c) fromItems += "\t" + list->Items().Item(row).SubItems().Strings(c);
        for (int c = 0; c < 6; ++c)
            fromModel += (c ? "\t" : "") + model->index(row, c).data().toString().toStdString();
        ASSERT_EQ(fromItems, line) << "row " << row;
        ASSERT_EQ(fromModel, line) << "row " << row;
    }
    QTest::keyClick(Table(), Qt::Key_A, Qt::ControlModifier);
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(Table(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().toStdString() == expected) << "the copied text differs";
}

}  // namespace
