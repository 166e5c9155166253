// The report list under its VCL names: TListView, its items and sub-items,
// over the list view of platform/views/list (the widget, its model and the
// row store behind it).
#include <QHeaderView>

#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "platform/stores/CsvExport.h"
#include "platform/stores/RowStore.h"
#include "platform/vcl/Export.h"
#include "platform/vcl/Vcl.h"
#include "platform/vcl/VclPrivate.h"
#include "platform/views/list/ListWidget.h"

namespace vcl {

using views::ListModel;
using views::ListWidget;

// State the control keeps beside its widget. `model` has no initial value: the TListView
// constructor sets it, so nothing may use it before then. The rows and their cells are kept behind
// the model, not here.
struct TListView::Impl {
    ListModel* model;  // owned by the view widget
    bool readOnly = true;
    TViewStyle style = TViewStyle::vsReport;
    const stores::RowWriter* writer = nullptr;

    // Valid rows run from 0 to Rows() - 1: with three rows, -1 and 3 both raise ERangeError. Items
    // carry only a row number, so their methods come through here on each use; one kept across
    // Clear() raises until a row with that number exists again, and then means the new row.
    void CheckRow(int row) const {
        if (row < 0 || static_cast<std::size_t>(row) >= model->Rows()) throw rtl::ERangeError();
    }
};

namespace {
// The cast is unchecked and relies on the constructor having handed a ListWidget to TWinControl.
ListWidget* TableOf(const TListView* list) { return static_cast<ListWidget*>(list->Widget()); }
}  // namespace

TListView::TListView(TComponent* owner)
    : TWinControl(owner, new ListWidget), impl_(std::make_unique<Impl>()) {
    ListWidget* table = TableOf(this);
    impl_->model = &table->Model();
    // It asks for a name in a dialog: never inside an echo's wait.
    table->onSave = [this] { HoldUntilWaitEnds(this, [this] { SaveAsCsvFromMenu(*this, Widget()); }); };
    SetBounds(0, 0, 250, 150);
}

// Defaulted here, where Impl is a complete type, because unique_ptr needs that to delete it.
TListView::~TListView() = default;

void TListView::AddColumn(std::string_view caption, int width) {
    impl_->model->AddColumn(ToQString(caption));
    // The column must be in the model first, since the width goes to the last section: after a
    // third column is added, that is section 2.
    TableOf(this)->horizontalHeader()->resizeSection(static_cast<int>(impl_->model->Columns()) - 1, width);
}

int TListView::ColumnCount() const { return static_cast<int>(impl_->model->Columns()); }

std::string TListView::ColumnCaption(int index) const {
    if (index < 0 || index >= ColumnCount()) throw rtl::ERangeError();
    return ToStd(impl_->model->Caption(static_cast<std::size_t>(index)));
}

// Gives the header's present width, which may differ from the one passed to AddColumn.
int TListView::ColumnWidth(int index) const {
    if (index < 0 || index >= ColumnCount()) throw rtl::ERangeError();
    return TableOf(this)->horizontalHeader()->sectionSize(index);
}

void TListView::SetViewStyle(TViewStyle style) {
    impl_->style = style;
    TableOf(this)->horizontalHeader()->setVisible(style == TViewStyle::vsReport);
}

void TListView::SetReadOnly(bool readOnly) { impl_->readOnly = readOnly; }

void TListView::SetRowSelect(bool rowSelect) {
    TableOf(this)->setSelectionBehavior(rowSelect ? QAbstractItemView::SelectRows
                                                  : QAbstractItemView::SelectItems);
}

void TListView::SaveAsCsv(const std::string& path) {
    std::vector<std::string> captions;
    for (std::size_t c = 0; c < impl_->model->Columns(); ++c)
        captions.push_back(ToStd(impl_->model->Caption(c)));
    AtomicFile file(path);
    stores::WriteCsv(impl_->model->Store(), captions, file);
    // Reached only when the whole list was written: an exception from WriteCsv leaves before the
    // commit.
    file.Commit();
}

void TListView::AddMenuEntry(std::string_view caption, std::string_view shortCut, TNotifyEvent onClick) {
    views::ExtraMenuEntry entry;
    entry.text = ToQString(caption);
    entry.shortcut = ToQString(shortCut);
    // Held like input while an echo waits, and run after it.
    entry.run = [this, onClick] { Guarded(onClick, this); };
    TableOf(this)->menuEntries.push_back(std::move(entry));
}

void TListView::AddMenuChoice(std::string_view caption, const std::vector<std::string>& values,
                              const std::function<std::int32_t()>& current, std::function<bool()> enabled,
                              TChoiceEvent onChoose) {
    views::ExtraMenuEntry entry;
    entry.text = ToQString(caption);
    for (const std::string& value : values) entry.choices.push_back(ToQString(value));
    // Asked anew at each call, so it follows the program's state. Without a `current` function the
    // answer is -1, which is no index into the choices.
    entry.current = [current] { return current ? static_cast<int>(current()) : -1; };
    entry.enabled = std::move(enabled);
    // The index is the position in `values`, counted from 0.
    entry.choose = [this, onChoose](int index) { Guarded(onChoose, this, static_cast<std::int32_t>(index)); };
    TableOf(this)->menuEntries.push_back(std::move(entry));
}

// The writer is kept twice: the model gets it for its record rows, and TListItem::RecordChanged
// uses the copy here. Nothing here takes ownership, so it must outlive its use by the list.
void TListView::SetRowWriter(const stores::RowWriter* writer) {
    impl_->writer = writer;
    impl_->model->SetWriter(writer);
}

std::string TListView::SelectedText() const { return TableOf(this)->SelectedText(); }

// ---------------------------------------------------------------- items

TListItem TListView::TListItems::Add() {
    view_->impl_->model->AddRow();  // continues in platform/views/list/ListModel.cpp ListModel::AddRow
    return TListItem(view_, static_cast<int>(view_->impl_->model->Rows()) - 1);
}

TListItem TListView::TListItems::AddRecord(std::uint32_t record) {
    ListModel* model = view_->impl_->model;
    model->AddRecordRow(record);  // continues in platform/views/list/ListModel.cpp ListModel::AddRecordRow
    // Read after the row is added, so Rows() is at least 1 and the subtraction cannot wrap.
    const std::size_t row = model->Rows() - 1;
    model->CellChanged(row, 0);
    return TListItem(view_, static_cast<int>(row));
}

void TListView::TListItems::Clear() { view_->impl_->model->Clear(); }

int TListView::TListItems::Count() const { return static_cast<int>(view_->impl_->model->Rows()); }

TListItem TListView::TListItems::Item(int index) const {
    view_->impl_->CheckRow(index);
    return TListItem(view_, index);
}

namespace {
// Must come before any CheckRow call, which already goes through the view pointer.
void CheckItem(const void* view) {
    if (!view) throw rtl::Exception("The list item is empty");
}
}  // namespace

std::string TListItem::Caption() const {
    CheckItem(view_);
    view_->impl_->CheckRow(row_);
    return view_->impl_->model->Store().Cell(static_cast<std::size_t>(row_), 0);
}

void TListItem::SetCaption(std::string_view caption) {
    CheckItem(view_);
    view_->impl_->CheckRow(row_);
    // Changes go through the model, while reads such as Caption() take the cell straight from its
    // store.
    view_->impl_->model->SetCaption(static_cast<std::size_t>(row_), caption);
}

// The model is tried first; when it returns true, nothing more is done. Otherwise the writer's
// cells are appended behind the sub-items already there, not written over them. Cell 0, the
// caption, is left out: a record of four cells adds cells 1, 2 and 3, and one with a single cell
// adds nothing.
void TListItem::RecordChanged(std::uint32_t record) {
    CheckItem(view_);
    view_->impl_->CheckRow(row_);
    ListModel* model = view_->impl_->model;
    const auto row = static_cast<std::size_t>(row_);
    if (model->RecordChanged(row)) return;
    // A row set cell by cell since: the record's sub-items are added to it.
    const stores::RowWriter* writer = view_->impl_->writer;
    if (!writer) return;
    std::string text;
    for (std::size_t c = 1, n = writer->Cells(record); c < n; ++c) {
        writer->WriteCell(record, c, text);
        SubItems().Add(text);
    }
}

void TListItem::TSubItems::Add(std::string_view text) {
    CheckItem(view_);
    view_->impl_->CheckRow(row_);
    ListModel* model = view_->impl_->model;
    const auto row = static_cast<std::size_t>(row_);
    model->AppendCell(row, text);
}

int TListItem::TSubItems::Count() const {
    CheckItem(view_);
    view_->impl_->CheckRow(row_);
    // Cell 0 is the caption, so a row of four cells has three sub-items.
    return static_cast<int>(view_->impl_->model->Store().Cells(static_cast<std::size_t>(row_))) - 1;
}

std::string TListItem::TSubItems::Strings(int index) const {
    // Count() also checks the item and its row, so an empty item raises here before the store is
    // read. Sub-item 0 is cell 1 of the row, hence the shift by one below.
    if (index < 0 || index >= Count()) throw rtl::ERangeError();
    return view_->impl_->model->Store().Cell(static_cast<std::size_t>(row_),
                                             static_cast<std::size_t>(index) + 1);
}

}  // namespace vcl
