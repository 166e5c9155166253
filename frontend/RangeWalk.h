// The walk of a range run, and the look-ahead that hands the addresses after
// the current one on to the ping component so that several echoes are in
// flight at once.
//
// The walk holds the run's rules for which address follows which: the next
// number (guarded), the end of a pass (end + 1, formed afresh and guarded),
// and the passes left (guarded). The range run steps through it one echo at
// a time, as always; the look-ahead reads the same rules ahead of it and
// stops where the run would stop or fail (an overflow), so it never sends an
// echo that the run would not. It sends nothing itself and fires no event:
// each address's echo is still reported by the run's own Ping, in order.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "component/Ping.h"
#include "frontend/Dotted.h"
#include "platform/rtl/SysUtils.h"

struct TRangeWalk {
    std::int32_t start = 0;
    std::int32_t end = 0;
    std::int32_t step = 0;

    std::int32_t Next(std::int32_t current) const { return rtl::CheckedAdd(current, 1); }
    bool PassEnds(std::int32_t next) const { return next == rtl::CheckedAdd(end, 1); }
    std::int32_t AfterPass(std::int32_t repeatLeft) const { return rtl::CheckedSub(repeatLeft, step); }
};

class TLookAhead {
public:
    // `count` echoes at once, the current one included; `repeatLeft` as the
    // run starts its first pass.
    TLookAhead(TPing& ping, const TRangeWalk& walk, std::int32_t count, std::int32_t repeatLeft)
        : ping_(ping), walk_(walk), count_(count), current_(walk.start), repeatLeft_(repeatLeft) {}
    // Whatever is still ahead when the run ends (an error, or its end) is
    // dropped, so no answer of this run reaches the next.
    ~TLookAhead() { ping_.DiscardAhead(); }
    TLookAhead(const TLookAhead&) = delete;
    TLookAhead& operator=(const TLookAhead&) = delete;

    // Before the run's Ping of its current address: that address and those
    // after it are handed on, up to `count` in all.
    void Fill() {
        while (handed_.size() < static_cast<std::size_t>(count_) && Advance()) {
            std::string text = NumberToDotted(current_);
            ping_.SendAhead(text);
            handed_.push_back(std::move(text));
        }
    }
    // After that Ping.
    void Pinged() {
        if (!handed_.empty()) handed_.pop_front();
    }
    // After Stop: the next address handed on and not yet pinged, in order.
    bool TakeNext(std::string& text) {
        if (handed_.empty()) return false;
        text = std::move(handed_.front());
        handed_.pop_front();
        return true;
    }

private:
    // The next address of the walk into current_; false where the run
    // would end or fail.
    bool Advance() {
        if (done_) return false;
        if (!started_) return started_ = true;
        try {
            std::int32_t next = walk_.Next(current_);
            if (walk_.PassEnds(next)) {
                repeatLeft_ = walk_.AfterPass(repeatLeft_);
                if (repeatLeft_ == 0) {
                    done_ = true;
                    return false;
                }
                next = walk_.start;
            }
            current_ = next;
            return true;
        } catch (const rtl::Exception&) {
            done_ = true;  // the run fails here in its turn
            return false;
        }
    }

    TPing& ping_;
    TRangeWalk walk_;
    std::int32_t count_;
    std::int32_t current_;
    std::int32_t repeatLeft_;
    bool started_ = false;
    bool done_ = false;
    std::deque<std::string> handed_;
};
