// Tests that check what the program does without root: a child process that
// gives up root and, when asked, keeps CAP_NET_RAW as a program file's
// cap_net_raw+p leaves it (permitted, not effective).
#pragma once

#include <sys/types.h>

#include <string>

namespace testnet {

// Makes the calling process user `uid` and group `gid` (uid not 0), with no
// capabilities but, when `permittedNetRaw`, CAP_NET_RAW permitted and not
// effective. Call it in a child just forked (one thread). Returns an empty
// text, or why it could not.
//
// As root on the machine this is setresuid and setresgid. Inside a user
// namespace that maps only the caller (`unshare --map-root-user`, how a
// normal user runs the tests) no other uid exists to switch to, so the child
// moves into a user namespace of its own in which `uid` and `gid` are the
// caller; a capability held there counts only in namespaces that namespace
// owns, so it also gets a network namespace of its own: loopback up, and
// datagram ICMP sockets allowed to `gid` exactly when the namespace it left
// allowed them to the caller's group. The supplementary groups stay there
// (the outer user namespace refuses setgroups) and read as the overflow gid.
std::string BecomeUnprivileged(uid_t uid, gid_t gid, bool permittedNetRaw);

}  // namespace testnet
