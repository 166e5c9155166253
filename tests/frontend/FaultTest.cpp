// Faults met through the window: a resolver that fails or hangs, host names
// past 255 characters, text that is not ASCII in every field, and a start-up
// with the file-descriptor table full. Each gets a clear message or result,
// Stop and Exit stay prompt, nothing is lost and the window works on.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/icmp.h"
#include "platform/icmp/IcmpModule.h"
#include "platform/kernel/Kernel.h"
#include "platform/winsock/Winsock.h"
#include "tests/frontend/KorvidFixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using simnet::Host;
using Table = std::vector<std::vector<std::string>>;
using Texts = std::vector<std::string>;

class FaultTest : public KorvidTest {
protected:
    void SetUp() override {
        KorvidTest::SetUp();
        net.SetHost("10.0.0.5", Host{true, 3, 64, 0, -1});
    }
    // Types into a field through its widget, a key press per character as
    // a keyboard layout for that script sends it (no key code, the text).
    static void Type(vcl::TEdit* edit, const char* utf8) {
        edit->SetText("");
        for (const QChar c : QString::fromUtf8(utf8))
            QTest::sendKeyEvent(QTest::Click, edit->Widget(), Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
};

// --- The resolver ------------------------------------------------------------

TEST_F(FaultTest, FailingResolver_LogsUnknownHostAndTheNextRunWorks) {
    struct Case {
        int error;
        const char* why;
    };
    const Case cases[] = {
        {winsock::WSAHOST_NOT_FOUND, "no such name"},
        {winsock::WSATRY_AGAIN, "the name server did not answer"},
        {winsock::WSANO_RECOVERY, "the name server refused"},
        {winsock::WSANO_DATA, "a name without an IPv4 address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        resolver.Fail("broken.example", c.error);
        Fill("broken.example", "3");
        Start();
        EXPECT_EQ(Lines(), Texts{"Unknown Host 'broken.example'"});
        EXPECT_TRUE(Rows().empty());
        EXPECT_TRUE(Idle());
    }
    // A resolver that throws instead of answering.
    winsock::SetResolver(
        [](const std::string&) -> winsock::Resolution { throw std::runtime_error("resolver crashed"); });
    Fill("broken.example", "3");
    Start();
    EXPECT_EQ(Lines(), Texts{"Unknown Host 'broken.example'"});
    EXPECT_EQ(net.EchoCount(), 0);

    const simnet::ScriptedResolver answering;  // never the system's, outside a namespace
    Fill("10.0.0.5", "2");
    Start();
    EXPECT_EQ(Rows().size(), 2u) << "the window must work on after the failures";
}

TEST_F(FaultTest, HangingResolver_StopReturnsAtOnceAndALaterRunWorks) {
    resolver.Set("hang.example", {"10.0.0.5"});
    resolver.Hold();
    Fill("hang.example", "3");
    Clock::time_point stopped;
    QTimer::singleShot(50, [&] {
        stopped = Clock::now();
        QueueStop();
    });
    Start();
    const auto stopToReturn = Clock::now() - stopped;
    // The resolver holds the lookup until released: a Stop that waited for it
    // would not return at all.
    EXPECT_LT(stopToReturn, 2s) << "Start returned only after "
                                << std::chrono::duration_cast<std::chrono::milliseconds>(stopToReturn).count()
                                << " ms";
    EXPECT_TRUE(Idle());
    EXPECT_EQ(net.EchoCount(), 0);
    ASSERT_TRUE(resolver.WaitForCalls(1));

    // The resolver still hangs; an address needs no lookup and runs.
    Fill("10.0.0.5", "2");
    Start();
    EXPECT_EQ(Rows().size(), 2u);
    resolver.Release();
    EXPECT_TRUE(winsock::WaitForAsyncLookupsIdle(5000));
    app()->ProcessMessages();
    EXPECT_EQ(net.EchoCount(), 2) << "the abandoned lookup sent nothing when it finished";
}

TEST_F(FaultTest, HangingResolver_ExitEndsTheProgramAtOnce) {
    resolver.Set("hang.example", {"10.0.0.5"});
    resolver.Hold();
    Fill("hang.example", "0");  // until Stop
    Clock::time_point exited;
    QTimer::singleShot(0, [this] { form->btnStart->Click(); });
    QTimer::singleShot(80, [&] {
        exited = Clock::now();
        QMetaObject::invokeMethod(form->SpeedButton1->Widget(), "click", Qt::QueuedConnection);
    });
    app()->Run();
    const auto exitToEnd = Clock::now() - exited;
    EXPECT_TRUE(app()->Terminated());
    EXPECT_LT(exitToEnd, 2s) << "the held lookup kept the program alive";
    EXPECT_EQ(net.EchoCount(), 0);
    resolver.Release();  // the lookup thread comes back to a component that is gone
    EXPECT_TRUE(winsock::WaitForAsyncLookupsIdle(5000));
}

// --- Long names and text that is not ASCII -------------------------------------

TEST_F(FaultTest, NamesPastTwoHundredFiftyFiveCharacters_ShowWholeOrFailClearly) {
    std::string label(63, 'a');
    std::string longName = label + "." + label + "." + label + "." + label + "." + label + ".example";
    ASSERT_GT(longName.size(), 255u);
    resolver.Set(longName, {"10.0.0.5"});
    Fill(longName, "1");
    Start();
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0][0], "10.0.0.5 [" + longName + "]");
    EXPECT_EQ(Lines(), Answered(longName, 64, 64, 3, "10.0.0.5 [" + longName + "]"));

    // An entry larger than the lookup's 1025-byte buffer: the lookup fails.
    const std::string huge(2000, 'h');
    resolver.Set(huge, {"10.0.0.5"});
    Fill(huge, "1");
    Start();
    EXPECT_EQ(Lines(), Texts{"Unknown Host '" + huge + "'"});
    EXPECT_EQ(Rows().size(), 0u);

    // Neither is an address, so a range cannot start from it.
    Fill(longName, "1");
    form->chkEnd->SetChecked(true);
    EXPECT_FALSE(form->chkEnd->Checked());
    EXPECT_EQ(net.EchoCount(), 1);
}

TEST_F(FaultTest, NonAsciiHostName_IsLookedUpAndShownUnchanged) {
    const std::string name = "h\xc3\xb4te.\xe4\xbe\x8b\xe3\x81\x88.test";  // "hôte.例え.test"
    resolver.Set(name, {"10.0.0.5"});
    Type(form->edtFrom, name.c_str());
    ASSERT_EQ(form->edtFrom->Text(), name) << "the field changed the text";
    form->edtTimes->SetText("1");
    Start();
    EXPECT_EQ(Lines(), Answered(name, 64, 64, 3, "10.0.0.5 [" + name + "]"));

    const std::string unknown = "\xc3\xb1o-such-h\xc3\xb6st";  // "ño-such-höst"
    Type(form->edtFrom, unknown.c_str());
    Start();
    EXPECT_EQ(Lines(), Texts{"Unknown Host '" + unknown + "'"});
}

TEST_F(FaultTest, NonAsciiDigitsInTheNumberFields_StopStartWithTheMessage) {
    struct Case {
        vcl::TEdit* TKorvidForm::*field;
        const char* text;
        const char* why;
    };
    const Case cases[] = {
        {&TKorvidForm::edtTimes, "\xef\xbc\x93", "a full-width 3"},
        {&TKorvidForm::edtSize, "\xef\xbc\x96\xef\xbc\x94", "full-width 64"},
        {&TKorvidForm::edtTimeout, "\xd9\xa4\xd9\xa0\xd9\xa0\xd9\xa0", "Arabic-Indic 4000"},
        {&TKorvidForm::edtSize, "6\xc2\xa0", "a no-break space after the digit"},
        {&TKorvidForm::edtTimes, "\xc2\xbd", "a vulgar fraction"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Fill("10.0.0.5", "1");
        Type(form->*c.field, c.text);
        vcl_testing::ModalDialogs dialogs;
        Start();
        EXPECT_EQ(dialogs.Texts(), Texts{"Size / Timeout must be  a Number!"});
        EXPECT_FALSE(form->Running());
        EXPECT_TRUE(form->btnStart->Enabled());
    }
    EXPECT_EQ(net.EchoCount(), 0);
}

TEST_F(FaultTest, NonAsciiInTheAddressFields_IsNoRange) {
    // Arabic-Indic digits are not digits to the address rules.
    Type(form->edtFrom, "\xd9\xa1\xd9\xa0.0.0.1");
    form->chkEnd->SetChecked(true);
    EXPECT_FALSE(form->chkEnd->Checked());

    Fill("10.0.0.1", "1");
    form->chkEnd->SetChecked(true);
    ASSERT_TRUE(form->chkEnd->Checked());
    Type(form->edtTo, "10.0.0.\xef\xbc\x93");
    vcl_testing::ModalDialogs dialogs;
    Start();
    EXPECT_EQ(dialogs.Texts(), Texts{"IP Address Range Must be in Dotted Decimal Always!"});
    EXPECT_EQ(net.EchoCount(), 0);
}

// --- Start-up with no file descriptor left --------------------------------------

int OpenDescriptors() {
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (::readdir(d)) ++n;
    ::closedir(d);
    return n - 3;  // ".", ".." and the directory itself
}

// Fills the process's descriptor table, keeping the limit small so that
// filling it is quick, and gives it all back when it goes.
class FullDescriptorTable {
public:
    FullDescriptorTable() {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        rlimit low = old_;
        low.rlim_cur = static_cast<rlim_t>(HighestOpen() + 16);
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fills_.push_back(fd);
        errno_ = errno;
    }
    ~FullDescriptorTable() {
        for (const int fd : fills_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &old_);
    }
    int LastErrno() const { return errno_; }

private:
    static int HighestOpen() {
        int highest = 2;
        DIR* d = ::opendir("/proc/self/fd");
        while (const dirent* e = ::readdir(d)) highest = std::max(highest, std::atoi(e->d_name));
        ::closedir(d);
        return highest;
    }
    rlimit old_{};
    std::vector<int> fills_;
    int errno_ = 0;
};

class StartupFault : public vcl_testing::VclTest {
protected:
    void SetUp() override {
        VclTest::SetUp();
        icmpapi::RegisterIcmpModule();
    }
};

TEST_F(StartupFault, FullDescriptorTable_StopsStartUpWithTheEngineMessageAndLeaksNothing) {
    // The real ICMP library: without any ICMP socket to be had here, the
    // descriptor table would not be what stops start-up.
#ifdef VANTREL_UBSAN
    // UndefinedBehaviorSanitizer checks a member call's object through a
    // pipe; with no descriptor left it takes every object for a bad one.
    GTEST_SKIP() << "the vptr check of UndefinedBehaviorSanitizer needs free descriptors";
#endif
    const HANDLE probe = icmpapi::IcmpCreateFile();
    if (probe == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no ICMP socket can be opened here at all";
    icmpapi::IcmpCloseHandle(probe);

    const int descriptors = OpenDescriptors();
    const int startups = winsock::WSAStartupCount();
    const int modules = kernel::LoadedModuleCount();
    {
        const FullDescriptorTable full;
        ASSERT_EQ(full.LastErrno(), EMFILE);
        try {
            app()->CreateForm(KorvidForm);
            ADD_FAILURE() << "the window was made without an ICMP socket";
        } catch (const TICMPException& e) {
            EXPECT_EQ(e.Message(), "Unable to get ping handle from DLL Function IcmpCreateFile in icmp.dll");
        }
        EXPECT_EQ(KorvidForm, nullptr);
    }
    EXPECT_EQ(OpenDescriptors(), descriptors) << "the failed start-up kept descriptors";
    EXPECT_EQ(winsock::WSAStartupCount(), startups);
    EXPECT_EQ(kernel::LoadedModuleCount(), modules);

    // With descriptors free again, the same start-up succeeds.
    app()->CreateForm(KorvidForm);
    ASSERT_NE(KorvidForm, nullptr);
    KorvidForm = nullptr;  // freed with the application
}

}  // namespace
