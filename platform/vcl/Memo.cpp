// The memo under its VCL names: TMemo and its Lines (a TStrings), over the
// log view of platform/views/log and the TextStore behind it.
#include <QPalette>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/rtl/SysUtils.h"
#include "platform/stores/LogExport.h"
#include "platform/vcl/Export.h"
#include "platform/vcl/Vcl.h"
#include "platform/vcl/VclPrivate.h"
#include "platform/views/log/LogView.h"

namespace vcl {

using views::LogView;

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

// Where the next "\n" or "\r" is from `from` on; the size when none is.
std::size_t LineBreak(std::string_view text, std::size_t from) {
    const std::size_t n = text.size() - from;
    if (n == 0) return text.size();
    const char* const begin = text.data() + from;
    const void* lf = std::memchr(begin, '\n', n);
    const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - begin) : n;
    const void* cr = std::memchr(begin, '\r', end);
    return from + (cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - begin) : end);
}

class MemoLines : public TStrings {
public:
    explicit MemoLines(LogView* view) : view_(view) {}

    int Count() const override { return static_cast<int>(std::min<std::size_t>(view_->Count(), INT_MAX)); }

    std::string Strings(int index) const override {
        Check(index);
        return view_->Line(static_cast<std::size_t>(index));
    }

    void Add(std::string_view text) override {
        // A text with line breaks in it adds one line for every part, as
        // typing it into the memo would.
        std::size_t start = 0;
        for (std::size_t i; (i = LineBreak(text, start)) < text.size(); start = i + 1) {
            view_->Add(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        }
        view_->Add(text.substr(start));  // continues in platform/views/log/LogView.cpp LogView::Add
    }

    void Delete(int index) override {
        Check(index);
        view_->Delete(static_cast<std::size_t>(index));
    }

    void Clear() override { view_->Clear(); }

    std::string Text() const override { return view_->Text(); }

private:
    void Check(int index) const {
        if (index < 0 || static_cast<std::size_t>(index) >= view_->Count()) throw rtl::ERangeError();
    }

    LogView* view_;
};

}  // namespace

struct TMemo::Impl {
    explicit Impl(LogView* view) : lines(view) {}
    MemoLines lines;
    bool readOnly = false;
};

namespace {
LogView* ViewOf(const TMemo* memo) { return static_cast<LogView*>(memo->Widget()); }
}  // namespace

TMemo::TMemo(TComponent* owner)
    : TWinControl(owner, new LogView), impl_(std::make_unique<Impl>(ViewOf(this))) {
    // It asks for a name in a dialog: never inside an echo's wait.
    ViewOf(this)->onSave = [this] { HoldUntilWaitEnds(this, [this] { SaveLogFromMenu(*this, Widget()); }); };
    SetBounds(0, 0, 185, 89);
}

TMemo::~TMemo() = default;

void TMemo::SaveLog(const std::string& path) {
    AtomicFile file(path);
    stores::WriteLog(ViewOf(this)->Store(), file);
    file.Commit();
}

TStrings& TMemo::Lines() { return impl_->lines; }
void TMemo::SetLineWriter(const stores::LineWriter* writer) { ViewOf(this)->SetWriter(writer); }
void TMemo::AddRecord(std::uint32_t record) {
    ViewOf(this)->AddRecord(record);  // continues in platform/views/log/LogView.cpp LogView::AddRecord
}
bool TMemo::RemoveLastRecord(std::uint32_t record) { return ViewOf(this)->RemoveLastRecord(record); }
void TMemo::ChangeRecord(std::uint32_t record, void (*change)(void*), void* context) {
    ViewOf(this)->ChangeRecord(record, change, context);  // continues in platform/views/log/LogView.cpp
}
void TMemo::Clear() { impl_->lines.Clear(); }

void TMemo::SetColor(TColor color) {
    LogView* view = ViewOf(this);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, ToQColor(color, view));
    view->setPalette(palette);
}

// The memo shows its text read-only whatever the setting: it is a log, and
// typing into it is not supported. Selecting and copying always work.
void TMemo::SetReadOnly(bool readOnly) { impl_->readOnly = readOnly; }

void TMemo::SetScrollBars(TScrollStyle style) {
    LogView* view = ViewOf(this);
    const bool vertical = style == TScrollStyle::ssVertical || style == TScrollStyle::ssBoth;
    const bool horizontal = style == TScrollStyle::ssHorizontal || style == TScrollStyle::ssBoth;
    view->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    view->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TMemo::SetWordWrap(bool wrap) { ViewOf(this)->SetWordWrap(wrap); }

}  // namespace vcl
