// Changes of a long text told to assistive technology at most once a frame,
// as one replacement, instead of one event for every line added or removed:
// a run that logs thousands of lines a second would otherwise send each as
// a signal over the accessibility bus, costing far more than the run itself,
// and a screen reader reads no more than a frame's worth.
#pragma once

#include <QAccessible>
#include <QObject>
#include <QString>

#include <algorithm>
#include <optional>

namespace views {

// Whether assistive technology listens (QAccessible::isActive()), followed
// through Qt's activation observer rather than asked at every change: the
// question goes through the platform's integration each time, and a run
// asks it for every echo.
class Listening : public QAccessible::ActivationObserver {
public:
    Listening() : active_(QAccessible::isActive()) { QAccessible::installActivationObserver(this); }
    ~Listening() override { QAccessible::removeActivationObserver(this); }
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;
    bool operator()() const { return active_; }
    void accessibilityActiveChanged(bool active) override { active_ = active; }

private:
    bool active_;
};

class TextAnnouncer {
public:
    // Before the text changes at `offset` (UTF-16 units). `between(a, b)`
    // reads the text as it is now from offset a to offset b, b < 0 meaning
    // the end.
    template <class Between>
    void Before(int offset, const Between& between) {
        if (!pending_) {
            pending_ = true;
            from_ = offset;
            old_ = between(offset, -1);
        } else if (offset < from_) {
            // Nothing before from_ has changed yet: what lies between is
            // still the old text.
            old_.prepend(between(offset, from_));
            from_ = offset;
        }
    }

    bool Pending() const { return pending_; }
    // Where the pending update begins.
    int From() const { return from_; }

    // What changed since the first Before, as one replacement of the text
    // from the first changed place on; nothing when it all came to no change.
    struct Update {
        int position;
        QString removed;
        QString inserted;
    };
    template <class Between>
    std::optional<Update> Take(const Between& between) {
        if (!pending_) return std::nullopt;
        pending_ = false;
        QString now = between(from_, -1);
        QString old = std::move(old_);
        old_ = QString();
        qsizetype same = 0;
        const qsizetype shorter = std::min(old.size(), now.size());
        while (same < shorter && old[same] == now[same]) ++same;
        if (same == old.size() && same == now.size()) return std::nullopt;
        // In place: the inserted text may be a frame's thousands of lines.
        old.remove(0, same);
        now.remove(0, same);
        return Update{from_ + static_cast<int>(same), std::move(old), std::move(now)};
    }

    // Takes the update and tells it for `object`.
    template <class Between>
    void Flush(QObject* object, const Between& between) {
        if (const std::optional<Update> u = Take(between)) {
            QAccessibleTextUpdateEvent event(object, u->position, u->removed, u->inserted);
            QAccessible::updateAccessibility(&event);
        }
    }

    // The text is gone or replaced as a whole: nothing pending still holds.
    void Forget() {
        pending_ = false;
        old_ = QString();
    }

private:
    bool pending_ = false;
    int from_ = 0;
    QString old_;
};

}  // namespace views
