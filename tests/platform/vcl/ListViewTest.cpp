// The report list: rows and cells, clearing, selection and copying, what
// assistive technology reads, and how the view catches up with a run.
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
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

// Rows kept as records whose cells follow from the record's number alone,
// so a list of any length costs the test nothing a row.
struct NumberedRows : stores::RowWriter {
    std::size_t Cells(std::uint32_t) const override { return 3; }
    void WriteCell(std::uint32_t record, std::size_t column, std::string& out) const override {
        out = column == 0   ? "row " + std::to_string(record)
              : column == 1 ? std::to_string(record % 1000)
                            : std::string("Received");
    }
};

TEST_F(ListViewTest, LongList_TwoHundredMillionRowsScrollToTheEndAndShowTheLastRow) {
    NumberedRows writer;
    list->SetRowWriter(&writer);
    form->SetClientWidth(340);
    form->SetClientHeight(160);
    form->Show();
    views::ListWidget* view = Table();
    constexpr int kRows = 200'000'000;
    view->Model().AddRecordRows(0, kRows);
    Settle();
    ASSERT_EQ(view->model()->rowCount(), kRows);
    EXPECT_EQ(view->rowAt(1), 0);

    // The middle, then the end: the bottom row shown is the last one, drawn.
    view->verticalScrollBar()->setValue(kRows / 2);
    Settle();
    EXPECT_EQ(view->rowAt(1), kRows / 2);
    view->scrollToBottom();
    Settle();
    const int last = kRows - 1;
    const int height = view->viewport()->height();
    ASSERT_EQ(view->rowAt(height - 2), last);
    EXPECT_EQ(view->rowAt(height), -1) << "a row below the last one";
    const QRect r = view->visualRect(view->model()->index(last, 0));
    EXPECT_LE(r.bottom(), height - 1) << "the last row is cut off";
    EXPECT_TRUE(Inked(view->viewport()->grab().toImage(),
                      QRect(r.left() + 2, r.top() + 1, r.width() - 4, r.height() - 2)))
        << "the last row is not drawn";
    EXPECT_EQ(view->model()->index(last, 0).data().toString().toStdString(), "row 199999999");
    EXPECT_EQ(list->Items().Item(last).SubItems().Strings(0), "999");

    // A click on the first row, then Shift+click on the last one: every
    // row between, as one range.
    view->scrollToTop();
    Settle();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(5, 2));
    view->scrollToBottom();
    Settle();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(5, height - 2));
    const QItemSelection selected = view->selectionModel()->selection();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].top(), 0);
    EXPECT_EQ(selected[0].bottom(), last);
    EXPECT_EQ(view->currentIndex().row(), last);
    list->Items().Clear();
    list->SetRowWriter(nullptr);
}

// The selected rows as ranges "a-b" and single rows, e.g. "1-4,6".
std::string SelectedRows(const views::ListWidget* view) {
    std::string text;
    const int rows = view->model()->rowCount();
    for (int r = 0; r < rows; ++r) {
        if (!view->selectionModel()->isRowSelected(r, QModelIndex())) continue;
        int end = r;
        while (end + 1 < rows && view->selectionModel()->isRowSelected(end + 1, QModelIndex())) ++end;
        if (!text.empty()) text += ",";
        text += std::to_string(r) + (end > r ? "-" + std::to_string(end) : "");
        r = end;
    }
    return text;
}

// Typing goes to the next row whose caption starts with what was typed:
// keys in quick succession make one text, one key again goes on to the next
// such row, and a long run's list is not walked whole for a key that
// matches nothing. The typing interval stands in for the time between keys.
TEST_F(ListViewTest, Typing_GoesToTheNextRowStartingWithItLookingAtABoundedStretch) {
    for (const char* caption : {"10.0.0.1", "gw.example", "10.0.0.2", "192.168.1.1", "Gateway", "10.0.0.3"})
        AddRow(caption, {"1", "Received"});
    form->Show();
    Settle();
    views::ListWidget* view = Table();
    view->setFocus();
    const int interval = QApplication::keyboardInputInterval();
    const struct {
        const char* keys;
        bool quick;  // each key soon after the one before
        int row;     // the current row after them
    } steps[] = {
        {"g", false, 1},  // from the top, the first "g…"
        {"g", true, 4},   // the same key again: the next, case aside
        {"g", true, 1},   // and round from the end
        {"1", false, 2},  // a new text starts after the current row
        {"9", true, 3},   // typed on: "19" from the current row
        {"1", false, 5},  //
        {"1", false, 0},  // wrapping round
        {"x", false, 0},  // nothing starts so: the row stays
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string("keys ") + step.keys + (step.quick ? " quickly" : ""));
        QApplication::setKeyboardInputInterval(step.quick ? 1'000'000 : 0);
        QTest::keyClicks(view, QString::fromUtf8(step.keys));
        EXPECT_EQ(view->currentIndex().row(), step.row);
        EXPECT_EQ(SelectedRows(view), std::to_string(step.row));
    }
    list->Items().Clear();

    // 200 M rows and a key no caption starts with: a bounded stretch read.
    struct CountedRows : NumberedRows {
        mutable std::size_t read = 0;
        void WriteCell(std::uint32_t record, std::size_t column, std::string& out) const override {
            ++read;
            NumberedRows::WriteCell(record, column, out);
        }
    } writer;
    list->SetRowWriter(&writer);
    view->Model().AddRecordRows(0, 200'000'000);
    Settle();
    QApplication::setKeyboardInputInterval(0);
    writer.read = 0;
    QTest::keyClicks(view, QStringLiteral("z"));
    EXPECT_LE(writer.read, static_cast<std::size_t>(views::ListWidget::kSearchRows) + 64);
    QTest::keyClicks(view, QStringLiteral("r"));
    EXPECT_EQ(view->currentIndex().row(), 0);
    QTest::keyClicks(view, QStringLiteral("r"));
    EXPECT_EQ(view->currentIndex().row(), 1) << "the next row starting with \"r\"";
    QApplication::setKeyboardInputInterval(interval);
    list->Items().Clear();
    list->SetRowWriter(nullptr);
}

// The keys and clicks of extended selection by rows, one after another:
// each step's selected rows and current cell.
TEST_F(ListViewTest, Selection_KeysAndClicksSelectWholeRowsAsATableDoes) {
    for (int i = 0; i < 50; ++i) AddRow("10.0.0." + std::to_string(i), {std::to_string(i), "Received"});
    form->Show();
    Settle();
    views::ListWidget* view = Table();
    view->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([view] { return view->hasFocus(); }, 5000));
    // Focus gives the list a current cell when it has rows by then: none here.
    view->selectionModel()->clearCurrentIndex();
    // Rows that fit whole in the list: what PageUp and PageDown move by.
    const int page = view->viewport()->height() / view->RowHeight();
    ASSERT_GT(page, 2);
    ASSERT_LT(page + 16, 50);
    auto at = [view](int row) { return view->visualRect(view->model()->index(row, 0)).center(); };
    auto key = [view](Qt::Key k, Qt::KeyboardModifiers m = {}) {
        return [view, k, m] { QTest::keyClick(view, k, m); };
    };
    auto click = [view, at](int row, Qt::KeyboardModifiers m = {}, Qt::MouseButton b = Qt::LeftButton) {
        return [view, at, row, m, b] { QTest::mouseClick(view->viewport(), b, m, at(row)); };
    };
    auto drag = [view, at](int from, int to, Qt::KeyboardModifiers m = {}) {
        return [view, at, from, to, m] {
            QTest::mousePress(view->viewport(), Qt::LeftButton, m, at(from));
            QMouseEvent move(QEvent::MouseMove, at(to), view->viewport()->mapToGlobal(at(to)), Qt::NoButton,
                             Qt::LeftButton, m);
            QApplication::sendEvent(view->viewport(), &move);
            QTest::mouseRelease(view->viewport(), Qt::LeftButton, m, at(to));
        };
    };
    const auto shift = Qt::ShiftModifier;
    const auto ctrl = Qt::ControlModifier;
    const std::string pageDown = std::to_string(7 + page);
    const std::string pageDown2 = std::to_string(7 + 2 * page);
    struct Step {
        const char* what;
        std::function<void()> act;
        std::string selected;
        int row, column;
    };
    const std::vector<Step> steps = {
        {"Down with no current cell: the first row", key(Qt::Key_Down), "0", 0, 0},
        {"a click", click(2), "2", 2, 0},
        {"Down", key(Qt::Key_Down), "3", 3, 0},
        {"Shift+Down", key(Qt::Key_Down, shift), "3-4", 4, 0},
        {"Shift+Down again", key(Qt::Key_Down, shift), "3-5", 5, 0},
        {"Shift+Up takes one back", key(Qt::Key_Up, shift), "3-4", 4, 0},
        {"Ctrl+Down moves the current row alone", key(Qt::Key_Down, ctrl), "3-4", 5, 0},
        {"Ctrl+Down again", key(Qt::Key_Down, ctrl), "3-4", 6, 0},
        {"Ctrl+Space adds the current row", key(Qt::Key_Space, ctrl), "3-4,6", 6, 0},
        {"Ctrl+Space again takes it off", key(Qt::Key_Space, ctrl), "3-4", 6, 0},
        {"Space selects it", key(Qt::Key_Space), "3-4,6", 6, 0},
        {"Shift+Down from there", key(Qt::Key_Down, shift), "3-4,6-7", 7, 0},
        {"PageDown: a page of rows on", key(Qt::Key_PageDown), pageDown, 7 + page, 0},
        {"Shift+PageDown", key(Qt::Key_PageDown, shift), pageDown + "-" + pageDown2, 7 + 2 * page, 0},
        {"PageUp", key(Qt::Key_PageUp), pageDown, 7 + page, 0},
        {"Right: the next cell of the row", key(Qt::Key_Right), pageDown, 7 + page, 1},
        {"Home: the row's first cell", key(Qt::Key_Home), pageDown, 7 + page, 0},
        {"End: the row's last cell", key(Qt::Key_End), pageDown, 7 + page, 2},
        {"Ctrl+End: the last row, nothing selected anew", key(Qt::Key_End, ctrl), pageDown, 49, 2},
        {"Shift+Ctrl+Home: the first row", key(Qt::Key_Home, shift | ctrl), pageDown, 0, 0},
        {"Shift+End: the first row alone, from there", key(Qt::Key_End, shift), "0", 0, 2},
        {"Ctrl+A: every row", key(Qt::Key_A, ctrl), "0-49", 0, 2},
        {"a click after the keys", click(1), "1", 1, 0},
        {"Shift+click", click(4, shift), "1-4", 4, 0},
        {"Ctrl+click on a selected row", click(2, ctrl), "1,3-4", 2, 0},
        {"Ctrl+click on another", click(6, ctrl), "1,3-4,6", 6, 0},
        {"Shift+click extends from the last Ctrl+click", click(8, shift), "1,3-4,6-8", 8, 0},
        {"a click on a row", click(3), "3", 3, 0},
        {"Shift+click", click(5, shift), "3-5", 5, 0},
        {"a click on a selected row", click(4), "4", 4, 0},
        {"Shift+Ctrl+click", click(7, shift | ctrl), "4-7", 7, 0},
        {"a click", click(2), "2", 2, 0},
        {"a right click on a row not selected", click(3, {}, Qt::RightButton), "3", 3, 0},
        {"Shift+click back", click(2, shift), "2-3", 2, 0},
        {"a right click in the selection keeps it", click(3, {}, Qt::RightButton), "2-3", 3, 0},
        {"a drag", drag(1, 4), "1-4", 4, 0},
        {"a Ctrl+drag adds", drag(6, 8, ctrl), "1-4,6-8", 8, 0},
        {"a Ctrl+drag from a selected row takes off", drag(3, 7, ctrl), "1-2,8", 7, 0},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(SelectedRows(view), step.selected) << step.what;
        EXPECT_EQ(view->currentIndex().row(), step.row) << step.what;
        EXPECT_EQ(view->currentIndex().column(), step.column) << step.what;
    }

    // Below the last row: a click clears the selection, Ctrl+click leaves it.
    list->Items().Clear();
    for (int i = 0; i < 3; ++i) AddRow("10.0.1." + std::to_string(i), {});
    Settle();
    const QPoint below(5, view->viewport()->height() - 2);
    ASSERT_EQ(view->indexAt(below), QModelIndex());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at(1));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, ctrl, below);
    EXPECT_EQ(SelectedRows(view), "1");
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, below);
    EXPECT_EQ(SelectedRows(view), "");
    EXPECT_EQ(view->currentIndex().row(), 1);
}

// Assistive technology listening: every event, from none, until the scope ends.
std::vector<std::pair<QAccessible::Event, int>> g_told;  // (type, child)

void Record(QAccessibleEvent* event) { g_told.emplace_back(event->type(), event->child()); }

class ListeningBridge {
public:
    ListeningBridge() : platform_(QGuiApplicationPrivate::platformIntegration()->accessibility()) {
        g_told.clear();
        if (!platform_) return;
        QAccessible::installUpdateHandler(&Record);
        platform_->setActive(true);
    }
    ~ListeningBridge() {
        if (!platform_) return;
        platform_->setActive(false);
        QAccessible::installUpdateHandler(nullptr);
    }
    ListeningBridge(const ListeningBridge&) = delete;
    ListeningBridge& operator=(const ListeningBridge&) = delete;
    bool Active() const { return platform_ != nullptr; }

private:
    QPlatformAccessibility* platform_;
};

bool Told(QAccessible::Event type) {
    return std::any_of(g_told.begin(), g_told.end(), [type](const auto& e) { return e.first == type; });
}

// A table of the list's rows and columns: cells far down name their text
// and header, the selection and the focused cell are the view's, the events
// lead to the right cells, and the cells handed out are few and gone at Clear.
TEST_F(ListViewTest, Accessibility_ATableOfTheRowsWithHeadersSelectionAndFocus) {
    std::optional<ListeningBridge> bridge;
    bridge.emplace();
    ASSERT_TRUE(bridge->Active());
    NumberedRows writer;
    list->SetRowWriter(&writer);
    form->Show();
    views::ListWidget* view = Table();
    view->Model().AddRecordRows(0, 3'000'000);
    Settle();
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->role(), QAccessible::Table);
    QAccessibleTableInterface* cells = table->tableInterface();
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(cells->rowCount(), 3'000'000);
    EXPECT_EQ(cells->columnCount(), 3);
    EXPECT_EQ(cells->columnDescription(1), "Round Trip Time(mSec)");
    EXPECT_TRUE(std::any_of(g_told.begin(), g_told.end(), [](const auto& e) {
        return e.first == QAccessible::TableModelChanged;
    })) << "the rows added were not told";

    // A cell far down, its header, and its place among the table's children.
    QAccessibleInterface* far = cells->cellAt(2'999'998, 0);
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(far->role(), QAccessible::Cell);
    EXPECT_EQ(far->text(QAccessible::Name), "row 2999998");
    EXPECT_TRUE(far->state().offscreen);
    ASSERT_NE(far->tableCellInterface(), nullptr);
    EXPECT_EQ(far->tableCellInterface()->rowIndex(), 2'999'998);
    const auto headers = far->tableCellInterface()->columnHeaderCells();
    ASSERT_EQ(headers.size(), 1);
    EXPECT_EQ(headers[0]->text(QAccessible::Name), "IP Address");
    EXPECT_EQ(headers[0]->role(), QAccessible::ColumnHeader);
    EXPECT_EQ(table->child(table->indexOfChild(far)), far);
    EXPECT_EQ(far->parent(), table);

    // Selection and focus from the keyboard: told, and read back.
    view->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([view] { return view->hasFocus(); }, 5000));
    view->selectionModel()->setCurrentIndex(view->model()->index(0, 0), QItemSelectionModel::NoUpdate);
    g_told.clear();
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(cells->selectedRowCount(), 2);
    EXPECT_EQ(cells->selectedRows(), (QList<int>{1, 2}));
    EXPECT_TRUE(cells->isRowSelected(2));
    EXPECT_FALSE(cells->isRowSelected(3));
    EXPECT_EQ(cells->selectedCellCount(), 6);
    QAccessibleInterface* focused = table->focusChild();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->text(QAccessible::Name), "row 2");
    EXPECT_TRUE(focused->state().focused);
    EXPECT_TRUE(focused->state().selected);
    int focusChild = -1;
    for (const auto& [type, child] : g_told)
        if (type == QAccessible::Focus) focusChild = child;
    ASSERT_GE(focusChild, 0) << "the focus was not told";
    EXPECT_EQ(table->child(focusChild), focused);
    EXPECT_TRUE(Told(QAccessible::SelectionAdd));
    // Selecting through the interface selects the view's rows.
    EXPECT_TRUE(cells->selectRow(2'000'000));
    EXPECT_TRUE(view->selectionModel()->isRowSelected(2'000'000, QModelIndex()));
    EXPECT_TRUE(cells->unselectRow(1));
    EXPECT_EQ(cells->selectedRowCount(), 2);
    EXPECT_FALSE(cells->selectColumn(0)) << "whole rows are selected, not columns";

    // Cells are made as asked for and only the last few are kept; none
    // is left once the list is cleared.
    const QAccessible::Id first = QAccessible::uniqueId(far);
    for (int row = 0; row < 5000; ++row) ASSERT_NE(cells->cellAt(row * 599, row % 3), nullptr);
    EXPECT_EQ(QAccessible::accessibleInterface(first), nullptr) << "every cell asked for is kept";
    const QAccessible::Id kept = QAccessible::uniqueId(cells->cellAt(7, 1));
    g_told.clear();
    list->Items().Clear();
    EXPECT_EQ(QAccessible::accessibleInterface(kept), nullptr) << "a cell outlived Clear";
    EXPECT_TRUE(Told(QAccessible::TableModelChanged)) << "the reset was not told";
    EXPECT_EQ(cells->rowCount(), 0);
    // Nor with nobody listening, when no event is sent.
    bridge.reset();
    view->Model().AddRecordRows(0, 10);
    Settle();
    const QAccessible::Id unheard = QAccessible::uniqueId(cells->cellAt(3, 0));
    list->Items().Clear();
    EXPECT_EQ(QAccessible::accessibleInterface(unheard), nullptr) << "a cell outlived Clear unheard";
    list->SetRowWriter(nullptr);
}

}  // namespace
