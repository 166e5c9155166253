// The memo: a list of lines kept in compact storage of our own, and a
// QPlainTextEdit that mirrors it for display, selection and copying.
//
// The lines are the truth: Lines.Count, Strings and Text read them, never
// the widget. The mirror is changed one block at a time, so adding a line
// and deleting the last one cost the same however long the log is.
// FIXME: QTextDocument spends a few hundred bytes on every block; a log of a
// million echoes wants a view of its own that lays out and paints only the
// visible lines straight from LineStore.
#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Export.h"
#include "platform/vcl/Vcl.h"
#include "platform/vcl/VclPrivate.h"

namespace vcl {

std::string TStrings::Text() const {
    std::string text;
    const int n = Count();
    for (int i = 0; i < n; ++i) {
        text += Strings(i);
        text += '\n';
    }
    return text;
}

namespace {

// All lines in one byte arena, each found by its start offset. Appending and
// removing the last line are O(1); removing another line moves the bytes
// behind it.
class LineStore {
public:
    std::size_t Count() const { return starts_.size(); }

    std::string_view Line(std::size_t i) const {
        const std::size_t begin = starts_[i];
        const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : text_.size();
        return std::string_view(text_).substr(begin, end - begin);
    }

    void Add(std::string_view line) {
        starts_.push_back(text_.size());
        text_.append(line);
    }

    void Delete(std::size_t i) {
        const std::size_t begin = starts_[i];
        const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : text_.size();
        const std::size_t length = end - begin;
        if (i + 1 == starts_.size()) {
            text_.resize(begin);
        } else {
            text_.erase(begin, length);
            for (std::size_t k = i + 1; k < starts_.size(); ++k) starts_[k] -= length;
        }
        starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(i));
    }

    void Clear() {
        // Give the memory back: a cleared log may have been very large.
        std::string().swap(text_);
        std::vector<std::size_t>().swap(starts_);
    }

    std::string Text() const {
        std::string text;
        text.reserve(text_.size() + starts_.size());
        for (std::size_t i = 0; i < starts_.size(); ++i) {
            text.append(Line(i));
            text += '\n';
        }
        return text;
    }

private:
    std::string text_;
    std::vector<std::size_t> starts_;
};

// A line as the mirror shows it. Characters that QTextDocument would take
// as a block or frame boundary are shown as blanks, so one line stays one
// block.
QString ViewText(std::string_view line) {
    QString text = ToQString(line);
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u == QChar::ParagraphSeparator || u == 0xFDD0 || u == 0xFDD1) c = QChar(' ');
    }
    return text;
}

class MemoLines : public TStrings {
public:
    explicit MemoLines(QPlainTextEdit* view) : view_(view) {}

    int Count() const override { return static_cast<int>(store_.Count()); }

    std::string Strings(int index) const override {
        Check(index);
        return std::string(store_.Line(static_cast<std::size_t>(index)));
    }

    void Add(std::string_view text) override {
        // A text with line breaks in it adds one line for every part, as
        // typing it into the memo would.
        std::size_t start = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\n' && text[i] != '\r') continue;
            AddOne(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
        AddOne(text.substr(start));
        ScrollToEnd();
    }

    void Delete(int index) override {
        Check(index);
        const auto i = static_cast<std::size_t>(index);
        const std::size_t count = store_.Count();
        store_.Delete(i);
        Updating guard(*this);
        QTextDocument* doc = view_->document();
        if (count == 1) {
            doc->clear();
            return;
        }
        QTextCursor cursor(doc->findBlockByNumber(index));
        if (i + 1 == count) {
            // The last line goes with the break before it.
            cursor.movePosition(QTextCursor::PreviousBlock);
            cursor.movePosition(QTextCursor::EndOfBlock);
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        } else {
            cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        }
        cursor.removeSelectedText();
    }

    void Clear() override {
        store_.Clear();
        Updating guard(*this);
        view_->document()->clear();
    }

    std::string Text() const override { return store_.Text(); }

    // The user typed into an editable memo: take the lines from the view.
    void ViewEdited() {
        if (updating_) return;
        store_.Clear();
        for (QTextBlock b = view_->document()->begin(); b.isValid(); b = b.next())
            store_.Add(ToStd(b.text()));
        if (store_.Count() == 1 && store_.Line(0).empty()) store_.Clear();
    }

private:
    struct Updating {
        explicit Updating(MemoLines& lines) : lines_(lines) { lines_.updating_ = true; }
        ~Updating() { lines_.updating_ = false; }
        MemoLines& lines_;
    };

    void Check(int index) const {
        if (index < 0 || static_cast<std::size_t>(index) >= store_.Count()) throw rtl::ERangeError();
    }

    void AddOne(std::string_view line) {
        const bool first = store_.Count() == 0;
        store_.Add(line);
        Updating guard(*this);
        QTextCursor cursor(view_->document());
        cursor.movePosition(QTextCursor::End);
        if (!first) cursor.insertBlock();
        cursor.insertText(ViewText(line));
    }

    void ScrollToEnd() {
        QScrollBar* bar = view_->verticalScrollBar();
        bar->setValue(bar->maximum());
    }

    QPlainTextEdit* view_;
    LineStore store_;
    bool updating_ = false;
};

}  // namespace

struct TMemo::Impl {
    explicit Impl(QPlainTextEdit* view) : lines(view) {}
    MemoLines lines;
    QMetaObject::Connection edited;
};

namespace {
QPlainTextEdit* ViewOf(const TMemo* memo) { return static_cast<QPlainTextEdit*>(memo->Widget()); }
}  // namespace

TMemo::TMemo(TComponent* owner)
    : TWinControl(owner, new QPlainTextEdit), impl_(std::make_unique<Impl>(ViewOf(this))) {
    QPlainTextEdit* view = ViewOf(this);
    view->setUndoRedoEnabled(false);  // an undo stack would keep every line twice
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view->setTabChangesFocus(true);
    impl_->edited = QObject::connect(view->document(), &QTextDocument::contentsChanged, view,
                                     [this] { impl_->lines.ViewEdited(); });
    // The edit's own menu with "Save Log…" after it.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(view, &QWidget::customContextMenuRequested, view, [this, view](const QPoint& at) {
        const std::unique_ptr<QMenu> menu(view->createStandardContextMenu(at));
        menu->addSeparator();
        QAction* save = menu->addAction(QStringLiteral("Save Log\u2026"));
        if (menu->exec(view->mapToGlobal(at)) == save) Guarded([this, view] { SaveLogFromMenu(*this, view); });
    });
    SetBounds(0, 0, 185, 89);
}

TMemo::~TMemo() { QObject::disconnect(impl_->edited); }

TStrings& TMemo::Lines() { return impl_->lines; }
void TMemo::Clear() { impl_->lines.Clear(); }

void TMemo::SetColor(TColor color) {
    QPlainTextEdit* view = ViewOf(this);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, ToQColor(color, view));
    view->setPalette(palette);
}

void TMemo::SetReadOnly(bool readOnly) {
    QPlainTextEdit* view = ViewOf(this);
    view->setReadOnly(readOnly);
    // Read-only text can still be selected with mouse and keyboard, and
    // copied.
    if (readOnly)
        view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void TMemo::SetScrollBars(TScrollStyle style) {
    QPlainTextEdit* view = ViewOf(this);
    const bool vertical = style == TScrollStyle::ssVertical || style == TScrollStyle::ssBoth;
    const bool horizontal = style == TScrollStyle::ssHorizontal || style == TScrollStyle::ssBoth;
    view->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    view->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TMemo::SetWordWrap(bool wrap) {
    ViewOf(this)->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

}  // namespace vcl
