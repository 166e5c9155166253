// Test hosts for tests and benchmarks that send real packets: network
// namespaces of our own, linked to this one (or to each other) by veth
// pairs, with addresses, routes, sysctls and nftables rules set up by running
// `ip`, `nft` and `sysctl` with fixed argument lists (no shell).
//
// It refuses to do anything unless this process already runs in a network
// namespace whose only interfaces are lo and veths it made itself (what
// scripts/netns-run gives): nothing sent from there can leave the machine,
// and nothing it changes touches the machine's own network. From there each
// TestNet moves the calling thread into a fresh namespace of its own and
// back when it is destroyed, so no setting outlives the test that made it.
// It never touches a namespace it did not create. Everything it made goes
// away with the TestNet object, and with the process if that dies first.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace testnet {

// Why this process must not send packets or change its network settings,
// or an empty text when it may: its namespace has nothing but lo and the
// named interfaces (`own`: veths made by a TestNet).
std::string IsolationProblem(const std::vector<std::string>& own = {});

class TestNet {
public:
    // A network namespace of ours, kept alive by a child process that does
    // nothing else. Its lo is up.
    class Host {
    public:
        const std::string& Name() const { return name_; }
        pid_t Pid() const { return pid_; }

    private:
        friend class TestNet;
        std::string name_;
        pid_t pid_ = -1;
    };

    // Throws std::runtime_error, saying why, when IsolationProblem() is not
    // empty. Then moves the calling thread (and so the threads and processes
    // it starts from now on) into a new namespace with only lo, up.
    TestNet();
    ~TestNet();
    TestNet(const TestNet&) = delete;
    TestNet& operator=(const TestNet&) = delete;

    // A new namespace. `name` only labels it in messages. The process that
    // holds it dies with the thread that called this, so make hosts on a
    // thread that outlives them.
    Host& AddHost(const std::string& name);

    // A veth pair between `a` and `b` (nullptr: this namespace), both ends
    // up, with the given addresses ("192.0.2.1/24"; empty: none). Returns the
    // names of the two ends.
    std::pair<std::string, std::string> Link(Host* a, const std::string& aAddress, Host* b,
                                             const std::string& bAddress);

    // Runs a program in this namespace (host nullptr) or in `host`, with
    // `input` on its standard input. Returns what it printed; throws
    // std::runtime_error with the command and its output when it fails.
    std::string Run(Host* host, const std::vector<std::string>& argv, const std::string& input = {});

    // `ip ARGS...` in the namespace.
    void Ip(Host* host, const std::vector<std::string>& args);
    // Loads an nftables ruleset (`nft -f -`) in the namespace.
    void Nft(Host* host, const std::string& ruleset);
    // Echo requests to `addresses` ("127.0.0.2", or several as "192.0.2.1,
    // 192.0.2.3"; empty: none) are dropped as they come into the namespace,
    // in place of those an earlier call dropped there.
    void DropEchoRequests(Host* host, const std::string& addresses);
    // Sets a sysctl of the namespace, e.g. ("net.ipv4.ip_forward", "1").
    void Sysctl(Host* host, const std::string& key, const std::string& value);

    // Lets this process open datagram ICMP sockets in this namespace, or not,
    // through its ping group range: "0 0" (gid 0 is us, also in a user
    // namespace) or "1 0" (nobody). A user namespace maps no gid 1 and so
    // cannot write "1 0"; a fresh namespace already lets nobody in, which is
    // then accepted. Throws unless a datagram ICMP socket then opens, or is
    // refused, as asked.
    void AllowDatagramIcmp(bool allow);

    // Throws when this namespace has gained an interface we did not make.
    void CheckIsolated() const;

private:
    int originalNs_ = -1;  // the namespace the thread came from
    std::vector<std::unique_ptr<Host>> hosts_;
    std::vector<std::string> ownLinks_;  // our ends, in this namespace
    int nextLink_ = 0;
};

}  // namespace testnet
