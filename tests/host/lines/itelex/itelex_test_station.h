// The station's side of the i-Telex line's tests: its line back end on an edge that stands in
// for the machine, with what the tests ask of it.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/lines/itelex/itelex_line.h"
#include "tests/host/fake_edge.h"

namespace test {

struct ItelexStation {
    static constexpr uint64_t CHARACTER_NS = 160'000'000;

    FakeEdge edge;
    host::lines::OpenedLine line;
    std::string error;
    std::vector<uint64_t> transmittedAt;  // when each code typed went on the line
    std::filesystem::path tracePath;     // when set before use(), the line keeps its trace there

    ~ItelexStation() {
        if (line) line->detach();
        if (!tracePath.empty()) std::filesystem::remove(tracePath);
    }
    void use(host::lines::OpenedLine made) {
        line = std::move(made);
        ASSERT_TRUE(line) << error;
        if (!tracePath.empty()) {
            auto trace = host::lines::LineTrace::open(tracePath, 1 << 20, error);
            ASSERT_TRUE(trace) << error;
            line->traceTo(std::move(trace));
        }
        line->attach(edge);
    }
    // The line stops, and its trace is read whole.
    std::string finishedTrace() {
        line->detach();
        line = {};
        std::ifstream in(tracePath, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    bool heard(const std::string& part, double seconds = 5) {
        return edge.pumpUntil([&] { return edge.reported(part); }, seconds);
    }
    // The adapter shifts out one code a character time; each is on the line when transmitted.
    void type(const std::vector<uint8_t>& codes) {
        for (uint8_t code : codes) {
            edge.advance(CHARACTER_NS);
            transmittedAt.push_back(edge.now);
            line->transmit(code);
            // The code goes to the connection on the line's reader, and its echo, if it went,
            // comes back from there before the reader says it has taken the code.
            EXPECT_TRUE(edge.pumpPostedUntil([&] { return !line->ownCodeOnTheLine(); }));
        }
    }
    bool received(std::size_t count, double seconds = 5) {
        return edge.pumpUntil([&] { return edge.received.size() >= count; }, seconds);
    }
};

}  // namespace test
