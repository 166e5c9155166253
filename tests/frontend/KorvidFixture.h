// A main window and about box, as the program creates them, for tests that
// drive the window through its controls: over a simulated network here,
// over the real one in KorvidNetFixture.h.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

#include <string>
#include <vector>

#include "frontend/Korvid1.h"
#include "frontend/PelkoAbot.h"
#include "tests/support/ScriptedIcmp.h"
#include "tests/support/ScriptedResolver.h"
#include "tests/support/vcl/VclTesting.h"

// The windows, and what tests read of them and do with them; the network
// under them is the subclass's.
class KorvidWindowTest : public vcl_testing::VclTest {
protected:
    void OpenForms() {
        app()->CreateForm(KorvidForm);
        app()->CreateForm(AboutBox);
        form = KorvidForm;
    }
    void TearDown() override {
        VclTest::TearDown();  // frees the windows, and the engine with them
        KorvidForm = nullptr;
        AboutBox = nullptr;
    }

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        auto& l = form->DisplayMemo->Lines();
        for (int i = 0; i < l.Count(); ++i) lines.push_back(l.Strings(i));
        return lines;
    }
    // Each row as its caption followed by its sub-items.
    std::vector<std::vector<std::string>> Rows() const {
        std::vector<std::vector<std::string>> rows;
        auto items = form->ListView1->Items();
        for (int i = 0; i < items.Count(); ++i) {
            const vcl::TListItem item = items.Item(i);
            std::vector<std::string> row{item.Caption()};
            const auto sub = item.SubItems();
            for (int j = 0; j < sub.Count(); ++j) row.push_back(sub.Strings(j));
            rows.push_back(row);
        }
        return rows;
    }
    void Fill(const std::string& from, const std::string& times, const std::string& size = "64",
              const std::string& timeout = "4000") {
        form->edtFrom->SetText(from);
        form->edtTimes->SetText(times);
        form->edtSize->SetText(size);
        form->edtTimeout->SetText(timeout);
    }
    void Range(const std::string& from, const std::string& to, const std::string& times = "1") {
        Fill(from, times);
        form->chkEnd->SetChecked(true);
        form->edtTo->SetText(to);
    }
    void Start() { form->btnStart->Click(); }
    // A click on Stop that waits in the queue, as a user's click during a
    // run does, until the run lets the loop dispatch it.
    void QueueStop() { QMetaObject::invokeMethod(form->btnStop->Widget(), "click", Qt::QueuedConnection); }
    static void QueueKey(vcl::TControl* control, int key) {
        QCoreApplication::postEvent(control->Widget(), new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier,
                                                                     key == Qt::Key_Return ? "\r" : ""));
    }
    bool Idle() const { return form->btnStart->Enabled() && !form->btnStop->Enabled(); }
    bool Halted() const { return !form->btnStart->Enabled() && form->btnStop->Enabled(); }

    TKorvidForm* form = nullptr;
};

// The windows over a simulated network and resolver.
class KorvidTest : public KorvidWindowTest {
protected:
    void SetUp() override {
        VclTest::SetUp();
        OpenForms();
    }

    simnet::ScriptedIcmp net;
    simnet::ScriptedResolver resolver;
};

// Four lines of one echo that was answered, and of one that was not.
inline std::vector<std::string> Answered(const std::string& host, int size, int received, int rtt,
                                         const std::string& shownAs = "") {
    const std::string to = shownAs.empty() ? host : shownAs;
    return {"Sending " + std::to_string(size) + " bytes to " + to + ", Received " + std::to_string(received) +
                " bytes ",
            "Statistics for " + host,
            std::to_string(size) + " Bytes Transmitted, " + std::to_string(received) + " Bytes Received in " +
                std::to_string(rtt) + " msecs , 0 % Packet Loss",
            ""};
}

inline std::vector<std::string> Failed(const std::string& host, int size, const std::string& error,
                                       const std::string& shownAs = "") {
    const std::string to = shownAs.empty() ? host : shownAs;
    return {"Sending " + std::to_string(size) + " bytes to " + to + ", ERROR: " + error,
            "Statistics for " + host,
            std::to_string(size) + " Bytes Transmitted, 0 bytes received , 100 % Packet Loss", ""};
}

inline std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
