// A host namespace is held by a forked child that unshares its network
// namespace and then only waits; commands reach it through nsenter with the
// child's pid. The child asks the kernel to kill it when we die, so a crashed
// test leaves no namespace behind.
#include "tests/support/netns/TestNet.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <tuple>

extern char** environ;

namespace testnet {
namespace {

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string ReadLink(const char* path) {
    char buffer[128];
    const ssize_t n = ::readlink(path, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The tools live in sbin, which a normal user's PATH may lack; the test
// runs them as root of its namespace all the same.
std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = (path ? std::string(path) + ":" : std::string()) + "/usr/sbin:/sbin:/usr/bin:/bin";
    std::istringstream in(dirs);
    std::string dir;
    while (std::getline(in, dir, ':')) {
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    throw std::runtime_error("TestNet: program not found: " + name);
}

std::string CommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
    return line;
}

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(ErrnoText("TestNet: pipe"));
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    void CloseRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void CloseWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

}  // namespace

std::string IsolationProblem(const std::vector<std::string>& own) {
    const std::string ours = ReadLink("/proc/thread-self/ns/net");
    if (ours.empty()) return "cannot read /proc/thread-self/ns/net";
    // Where pid 1's namespace can be read (not always, even as root), being
    // in it settles the question.
    if (ReadLink("/proc/1/ns/net") == ours)
        return "this process is in the machine's own network namespace; run it through "
               "scripts/netns-run";
    struct if_nameindex* list = ::if_nameindex();
    if (!list) return ErrnoText("if_nameindex");
    std::string problem;
    for (struct if_nameindex* i = list; i->if_index != 0; ++i) {
        const std::string name = i->if_name;
        if (name == "lo") continue;
        bool mine = false;
        for (const std::string& o : own) mine = mine || o == name;
        if (!mine) {
            problem = "network interface '" + name +
                      "' is not one of ours, so packets could leave the machine; run this "
                      "through scripts/netns-run";
            break;
        }
    }
    ::if_freenameindex(list);
    return problem;
}

TestNet::TestNet() {
    const std::string problem = IsolationProblem();
    if (!problem.empty()) throw std::runtime_error("TestNet refuses to run: " + problem);
    originalNs_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (originalNs_ < 0) throw std::runtime_error(ErrnoText("TestNet: open /proc/thread-self/ns/net"));
    if (::unshare(CLONE_NEWNET) != 0) {
        const std::string why = ErrnoText("TestNet: unshare");
        ::close(originalNs_);
        throw std::runtime_error(why);
    }
    try {
        Ip(nullptr, {"link", "set", "lo", "up"});
    } catch (...) {
        ::setns(originalNs_, CLONE_NEWNET);
        ::close(originalNs_);
        throw;
    }
}

TestNet::~TestNet() {
    // Our ends first and synchronously: a veth whose peer namespace dies
    // goes away only later.
    for (const std::string& link : ownLinks_) {
        try {
            Ip(nullptr, {"link", "del", link});
        } catch (const std::exception&) {
            // Already gone with its peer; nothing else to do.
        }
    }
    for (const std::unique_ptr<Host>& host : hosts_) {
        ::kill(host->pid_, SIGKILL);
        ::waitpid(host->pid_, nullptr, 0);
    }
    // Sockets still open in our namespace keep it alive; the thread leaves.
    ::setns(originalNs_, CLONE_NEWNET);
    ::close(originalNs_);
}

TestNet::Host& TestNet::AddHost(const std::string& name) {
    CheckIsolated();
    Pipe ready;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(ErrnoText("TestNet: fork"));
    if (pid == 0) {
        // Only async-signal-safe calls from here: the parent may have threads.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
        // Hold nothing of the parent's: a copy of a test's socket kept here
        // would keep that socket open after the test closed it.
        const unsigned readyFd = static_cast<unsigned>(ready.write);
        if (readyFd > 0) ::close_range(0, readyFd - 1, 0);
        ::close_range(readyFd + 1, ~0u, 0);
        char status = ::unshare(CLONE_NEWNET) == 0 ? 0 : static_cast<char>(errno);
        if (::write(ready.write, &status, 1) != 1 || status != 0) ::_exit(1);
        ::close(ready.write);
        for (;;) ::pause();
    }
    auto host = std::make_unique<Host>();
    host->name_ = name;
    host->pid_ = pid;
    hosts_.push_back(std::move(host));  // from here on the destructor reaps it
    ready.CloseWrite();
    char status = 1;
    ssize_t n;
    do {
        n = ::read(ready.read, &status, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1 || status != 0)
        throw std::runtime_error("TestNet: cannot make a namespace for " + name + ": " +
                                 (n == 1 ? std::strerror(status) : "child died"));
    Host& made = *hosts_.back();
    Ip(&made, {"link", "set", "lo", "up"});
    return made;
}

std::pair<std::string, std::string> TestNet::Link(Host* a, const std::string& aAddress, Host* b,
                                                  const std::string& bAddress) {
    const std::string n = std::to_string(nextLink_++);
    const std::string aName = "vt" + n + "a";
    const std::string bName = "vt" + n + "b";
    if (!a) ownLinks_.push_back(aName);
    if (!b) ownLinks_.push_back(bName);
    // Made inside a's namespace, with b's end created straight in b's, so
    // that neither end exists anywhere else even for a moment.
    const pid_t bPid = b ? b->pid_ : ::getpid();
    Ip(a, {"link", "add", aName, "type", "veth", "peer", "name", bName, "netns", std::to_string(bPid)});
    for (auto [host, name, address] : {std::tuple{a, aName, aAddress}, std::tuple{b, bName, bAddress}}) {
        if (!address.empty()) Ip(host, {"addr", "add", address, "dev", name});
        Ip(host, {"link", "set", name, "up"});
    }
    CheckIsolated();
    return {aName, bName};
}

std::string TestNet::Run(Host* host, const std::vector<std::string>& argv, const std::string& input) {
    if (argv.empty()) throw std::invalid_argument("TestNet::Run: no program");
    std::vector<std::string> full;
    if (host) {
        full = {FindProgram("nsenter"), "-t", std::to_string(host->pid_), "-n", "--"};
    }
    full.push_back(FindProgram(argv[0]));
    full.insert(full.end(), argv.begin() + 1, argv.end());

    Pipe in, out;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, out.write, 2);
    std::vector<char*> args;
    for (std::string& a : full) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("TestNet: cannot run " + CommandLine(full) + ": " + std::strerror(spawned));
    in.CloseRead();
    out.CloseWrite();
    // Our inputs are small rulesets, well within a pipe's buffer.
    std::size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = ::write(in.write, input.data() + written, input.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    in.CloseWrite();
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out.read, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string where = host ? " (in " + host->name_ + ")" : "";
        throw std::runtime_error("TestNet: command failed" + where + ": " + CommandLine(argv) + "\n" +
                                 output);
    }
    return output;
}

void TestNet::Ip(Host* host, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    Run(host, argv);
}

void TestNet::Nft(Host* host, const std::string& ruleset) { Run(host, {"nft", "-f", "-"}, ruleset); }

void TestNet::DropEchoRequests(Host* host, const std::string& addresses) {
    // Made first so that the delete always finds it.
    std::string rules = "table inet drop_echoes\ndelete table inet drop_echoes\n";
    rules += "table inet drop_echoes {\n  chain input {\n    type filter hook input priority 0;\n";
    if (!addresses.empty()) rules += "    ip daddr { " + addresses + " } icmp type echo-request drop\n";
    rules += "  }\n}\n";
    Nft(host, rules);
}

void TestNet::Sysctl(Host* host, const std::string& key, const std::string& value) {
    Run(host, {"sysctl", "-q", "-w", key + "=" + value});
}

void TestNet::AllowDatagramIcmp(bool allow) {
    try {
        Sysctl(nullptr, "net.ipv4.ping_group_range", allow ? "0 0" : "1 0");
    } catch (const std::runtime_error&) {
        if (allow) throw;
        // A user namespace cannot write "1 0"; what counts is the check below.
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    const int err = errno;
    if (fd >= 0) ::close(fd);
    if (allow && fd < 0)
        throw std::runtime_error("TestNet: datagram ICMP sockets still refused: " +
                                 std::string(std::strerror(err)));
    if (!allow && (fd >= 0 || err != EACCES))
        throw std::runtime_error("TestNet: cannot shut datagram ICMP sockets off in this namespace");
}

void TestNet::CheckIsolated() const {
    const std::string problem = IsolationProblem(ownLinks_);
    if (!problem.empty()) throw std::runtime_error("TestNet: " + problem);
}

}  // namespace testnet
