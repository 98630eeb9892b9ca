// The terminal front end on the machine: the screen redrawn from the machine's host hook, keys
// posted to its keyboard, the line back end's notices shown below the screen, with what F11
// does on a line that makes calls.
#pragma once
#include <cstddef>
#include <functional>
#include <iostream>
#include <string>

#include "host/front_end.h"
#include "host/screen_dump.h"
#include "host/terminal_frontend.h"
#include "machine/machine.h"

namespace host {

class MachineTerminal final : public FrontEnd, private TerminalTarget {
public:
    void start(machine::Machine& pc) override {
        pc_ = &pc;
        std::string error;
        if (!terminal_.start(error)) {
            std::cerr << "zeltar: " << error << "; running without a display\n";
            return;
        }
        pc.setHostHook([this] { frame(); }, 10);
    }
    void useCallKey(CallKey* line) override { callKey_ = line; }
    void stop() override {
        if (!pc_) return;
        pc_->setHostHook(nullptr);
        const bool shown = terminal_.started();
        terminal_.stop();
        // The alternate screen is gone with the terminal given back; what the programs left on
        // the ZELTAR's screen (a banner, the clock setter's date) stays readable below the prompt.
        if (shown) std::cout << screenText(pc_->screen()) << std::flush;
        pc_ = nullptr;
    }

private:
    void frame() {
        // The line back end's reports (lost, back) as the terminal's notice.
        const auto& notices = pc_->serial().notices();
        const std::string action = callKey_ ? callKey_->callKeyAction() : std::string();
        if (notices.size() != noticesShown_ || action != actionShown_) {
            noticesShown_ = notices.size();
            actionShown_ = action;
            std::string text = notices.empty() ? std::string() : notices.back();
            if (!action.empty()) text += (text.empty() ? "" : "  ") + std::string("[F11: ") + action + "]";
            terminal_.notice(text);
        }
        terminal_.frame();
    }
    void post(std::function<void()> fn) override { pc_->post(std::move(fn)); }
    uint64_t nowNs() const override { return pc_->now(); }
    void at(uint64_t ns, std::function<void()> fn) override { pc_->at(ns, std::move(fn)); }
    void scan(uint8_t code) override { pc_->keyboard().scan(code); }
    machine::ScreenSnapshot screen() const override { return pc_->screen(); }
    void stopMachine() override { pc_->requestStop(); }
    void callKey() override {
        if (callKey_) callKey_->pressCallKey();
    }

    machine::Machine* pc_ = nullptr;
    std::size_t noticesShown_ = 0;
    CallKey* callKey_ = nullptr;
    std::string actionShown_;
    TerminalFrontEnd terminal_{*this};
};


}  // namespace host
