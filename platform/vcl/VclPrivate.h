// What the window layer's source files share and nobody else sees: the Qt
// widgets behind the controls, text and font conversion, and the guard that
// keeps exceptions out of Qt's event loop.
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/Vcl.h"

namespace vcl {

inline QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string ToStd(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

QFont ToQFont(const TFont& font);
QColor ToQColor(TColor color, const QWidget* widget);

// Runs `f` and hands anything it throws to the standard handler: nothing
// thrown by program code may unwind through Qt.
template <class F>
void Guarded(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        if (Application) Application->HandleException(e);
    } catch (...) {
        if (Application) Application->HandleUnknownException();
    }
}

// Strings kept in order in little memory, for the memo's lines and the list
// view's cells. Appending one and removing the last cost the same however
// many there are, and every string reads back exactly as it was given.
//
// A string that shares its beginning and its end with one of the few strings
// just before it (as the lines of a log and the cells of a report do) is
// kept as a reference to that one plus the bytes in between; after a few such
// references in a row a string is kept whole again, so reading any one
// follows a short chain. The bytes lie in blocks that never move, so an
// append never copies what is already stored. It knows nothing of Qt.
// (Defined in Memo.cpp.)
class TextStore {
public:
    TextStore();
    ~TextStore();
    TextStore(const TextStore&) = delete;
    TextStore& operator=(const TextStore&) = delete;

    std::size_t Size() const { return count_; }
    void Append(std::string_view text);
    // Removes the last string (nothing when there is none).
    void PopBack();
    // Removes everything and gives the memory back.
    void Clear();
    // The string at `index` (below Size()) into `out`.
    void Read(std::size_t index, std::string& out) const;
    std::string At(std::size_t index) const {
        std::string s;
        Read(index, s);
        return s;
    }
    // Bytes held, for tests and figures.
    std::size_t MemoryBytes() const;
    void Swap(TextStore& other) noexcept;

    // Reads the strings from `first` on, one after another, each in constant
    // time. Valid while the store is not changed.
    class Reader {
    public:
        Reader(const TextStore& store, std::size_t first);
        bool AtEnd() const { return next_ >= store_.count_; }
        // The next string into `out`.
        void Next(std::string& out);

    private:
        const TextStore& store_;
        std::size_t first_;
        std::size_t next_;
        std::uint64_t position_;
        std::string recent_[8];
    };

    // How far back a string may refer, and how many references may follow
    // one another before a string is kept whole.
    static constexpr int kWindow = 8;
    static constexpr int kMaxDepth = 12;

private:
    struct Record;
    struct Recent {
        std::string text;
        std::uint64_t position = 0;
        int depth = 0;
    };
    Record Decode(std::uint64_t position) const;
    std::uint64_t After(const Record& record) const;
    std::uint64_t Locate(std::size_t index) const;
    int ReadWithDepth(std::size_t index, std::string& out) const;
    char* Reserve(std::size_t bytes, std::uint64_t& position);
    void NewBlock(std::size_t bytes);
    void Truncate(std::uint64_t position);
    void RefillRecent();
    const Recent& RecentBack(int k) const;  // k = 1: the last string

    static constexpr std::size_t kGroup = 16;  // strings per index entry
    std::vector<char*> blocks_;
    std::vector<std::uint32_t> used_;       // bytes used in each block
    std::vector<std::uint32_t> capacity_;   // size of each block
    std::vector<std::uint64_t> groups_;     // where strings 0, 16, 32, ... begin
    std::size_t count_ = 0;
    Recent recent_[kWindow];  // the last strings, a ring
    int recentHead_ = 0;      // slot for the next one
    int recentCount_ = 0;
    int lastBack_ = 0;        // how far back the last reference went
};

// Milliseconds between two frames of the display the widget is on: how
// often a view whose content changes all the time repaints.
int FrameIntervalMs(const QWidget* widget);

// The control a widget stands for, or null.
TControl* ControlOf(const QWidget* widget);
// The form a control sits on, following parents; null when none.
TForm* ParentForm(const TControl* control);

// Entry points of the Qt side into the controls' private state.
struct Internals {
    static void SizeMaybeChanged(TWinControl* control);
    static void FormCloseBox(TForm* form);
    static void FormActivated(TForm* form);
    // Enter pressed somewhere on the form and nobody took it.
    static bool FormEnter(TForm* form);
    static void ButtonClicked(TButton* button);
    static void ForgetForm(TForm* form);
    static void ForgetControl(TForm* form, const TControl* control);
    static void SetFormBounds(TForm* form, int left, int top, int clientWidth, int clientHeight);
    static void FirstShow(TForm* form);
    static void ReleaseForm(TForm* form);
    static void ModalBegins(TForm* form);
    static void ModalEnds(TForm* form);
    static void PlaceAligned(TControl* control, int left, int top, int width, int height);
    static void RebuildTabChain(TWinControl* control);
    static void InheritFont(TControl* control, const TFont& font);
    // How far a container's aligned children keep off its edges.
    static int AlignInset(const TWinControl* control);
    // Dispatches the posted messages of this thread's queue, guarded.
    static void DispatchUserMessages();
};

// Watches a control's widget for size changes by the desktop.
class ControlHook : public QObject {
public:
    ControlHook(TControl* control, QWidget* widget) : QObject(widget), control_(control) {}
    void Detach() { control_ = nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TControl* control_;
};

// The top-level window of a form. The close box and the Enter key go to the
// form; activation fires OnActivate.
class FormWidget : public QWidget {
public:
    explicit FormWidget(TForm* form) : form_(form) {}
    void Detach() { form_ = nullptr; }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TForm* form_;
};

}  // namespace vcl
