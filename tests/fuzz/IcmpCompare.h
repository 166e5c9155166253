// Holds one IcmpParse answer to what the oracle expects, and the reply
// record written from it to the record's layout.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/icmp/IcmpApi.h"
#include "platform/icmp/IcmpParse.h"
#include "tests/fuzz/Finding.h"
#include "tests/fuzz/IcmpOracle.h"

namespace fuzz {

inline const char* KindName(Expected::Kind k) {
    return k == Expected::Reply ? "reply" : k == Expected::Error ? "error" : "skip";
}

inline Expected::Kind KindOf(icmpapi::parse::Verdict v) {
    using icmpapi::parse::Verdict;
    return v == Verdict::Reply ? Expected::Reply : v == Verdict::Error ? Expected::Error : Expected::Skip;
}

// `packet` is the buffer the parser was given, `size` its length.
inline void Compare(const char* form, const icmpapi::parse::Answer& got, const Expected& want,
                    const std::uint8_t* packet, std::size_t size, bool checkTtlTos) {
    const std::string where = std::string(form) + " packet \"" + Escaped(packet, size) + "\": ";
    if (KindOf(got.verdict) != want.kind)
        Finding(where + "verdict " + KindName(KindOf(got.verdict)) + ", expected " + KindName(want.kind));
    if (want.kind == Expected::Skip) return;
    if (got.from != want.from) Finding(where + "wrong sender");
    if (want.kind == Expected::Error) {
        if (got.status != want.status)
            Finding(where + "status " + std::to_string(got.status) + ", expected " +
                    std::to_string(want.status));
        return;
    }
    // The data must be the reply's own bytes, inside what was received.
    if (got.data.size() != want.dataSize) Finding(where + "wrong data size");
    if (!got.data.empty() && got.data.data() != packet + want.dataOffset)
        Finding(where + "data does not point at the reply's data");
    if (checkTtlTos && (got.ttl != want.ttl || got.tos != want.tos)) Finding(where + "wrong TTL or TOS");
}

// StoreReply into a buffer of exactly `room` bytes: the record (when it
// fits) and the data (when it fits too), never a byte more.
inline void CheckStoredReply(const icmpapi::parse::Answer& answer, std::size_t room, std::uint32_t rtt) {
    const auto buffer = std::make_unique<std::uint8_t[]>(room == 0 ? 1 : room);
    std::memset(buffer.get(), 0xA5, room);
    const std::uint32_t status =
        icmpapi::parse::StoreReply(std::span<std::uint8_t>(buffer.get(), room), answer, rtt);
    const bool fits = room >= 28 && answer.data.size() <= room - 28 && answer.data.size() <= 0xffff;
    if ((status == icmpapi::IP_SUCCESS) != fits)
        Finding("StoreReply status " + std::to_string(status) + " for " + std::to_string(answer.data.size()) +
                " data bytes in " + std::to_string(room));
    if (room < 28) {
        for (std::size_t i = 0; i < room; ++i)
            if (buffer[i] != 0xA5) Finding("StoreReply wrote into a buffer too small for a record");
        return;
    }
    icmpapi::TIcmpEchoReply record;
    std::memcpy(&record, buffer.get(), sizeof record);
    if (record.Status != status || record.Address != answer.from || record.RoundTripTime != rtt)
        Finding("StoreReply record does not say what happened");
    if (fits) {
        if (record.DataSize != answer.data.size() || record.Options.Ttl != answer.ttl ||
            record.Options.Tos != answer.tos)
            Finding("StoreReply record has the wrong size, TTL or TOS");
        if (!answer.data.empty() &&
            std::memcmp(buffer.get() + 28, answer.data.data(), answer.data.size()) != 0)
            Finding("StoreReply copied other data");
        for (std::size_t i = 28 + answer.data.size(); i < room; ++i)
            if (buffer[i] != 0xA5) Finding("StoreReply wrote past the data");
    } else {
        for (std::size_t i = 28; i < room; ++i)
            if (buffer[i] != 0xA5) Finding("StoreReply wrote data that did not fit");
    }
}

}  // namespace fuzz
