// zeltar: the runner. Boots the virtual ZELTAR PC, mounts the drives, attaches the line and runs
// the command lines with the front end chosen here.
#include <unistd.h>

#include <csignal>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "apps/programs/programs.h"
#include "apps/zeltar/minimal_front_end.h"
#include "apps/zeltar/options.h"
#include "apps/zeltar/runner.h"
#include "host/screen_dump.h"
#include "host/terminal_frontend.h"
#include "host/terminal_mode.h"

namespace {

// The terminal front end on the machine: the screen redrawn from the machine's host hook, keys
// posted to its keyboard.
class TerminalFrontEnd final : public zeltar::FrontEnd, private host::TerminalTarget {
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
    void stop() override {
        if (!pc_) return;
        pc_->setHostHook(nullptr);
        const bool shown = terminal_.started();
        terminal_.stop();
        // The alternate screen is gone with the terminal given back; what the programs left on
        // the ZELTAR's screen (a banner, the clock setter's date) stays readable below the prompt.
        if (shown) std::cout << host::screenText(pc_->screen()) << std::flush;
        pc_ = nullptr;
    }

private:
    void frame() {
        // The line back end's reports (lost, back) as the terminal's notice.
        const auto& notices = pc_->serial().notices();
        if (notices.size() != noticesShown_) {
            noticesShown_ = notices.size();
            terminal_.notice(notices.back());
        }
        terminal_.frame();
    }
    void post(std::function<void()> fn) override { pc_->post(std::move(fn)); }
    uint64_t nowNs() const override { return pc_->now(); }
    void at(uint64_t ns, std::function<void()> fn) override { pc_->at(ns, std::move(fn)); }
    void scan(uint8_t code) override { pc_->keyboard().scan(code); }
    host::ScreenSnapshot screen() const override { return pc_->screen(); }
    void stopMachine() override { pc_->requestStop(); }

    machine::Machine* pc_ = nullptr;
    std::size_t noticesShown_ = 0;
    host::TerminalFrontEnd terminal_{*this};
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    auto options = zeltar::parseOptions(args, error);
    if (!options) {
        std::cerr << "zeltar: " << error << "\nTry zeltar --help.\n";
        return zeltar::EXIT_BAD_USAGE;
    }
    if (options->help) {
        std::cout << zeltar::usage();
        return 0;
    }

    // The front end: none under --headless; the terminal when standard output is one;
    // otherwise the minimal one that paces the machine in real time without a display.
    std::unique_ptr<zeltar::FrontEnd> frontEnd;
    if (!options->headless) {
        if (::isatty(STDOUT_FILENO)) frontEnd = std::make_unique<TerminalFrontEnd>();
        else frontEnd = std::make_unique<zeltar::MinimalFrontEnd>();
    }

    const int status = zeltar::run(*options, apps::addPrograms, frontEnd.get(), std::cerr);
    // A SIGTERM (or SIGHUP, SIGINT) stopped the station in order; now end as that signal ends a
    // process, so whoever started zeltar sees why it ended.
    if (const int sig = host::TerminalMode::terminationSignal(); sig != 0) {
        host::TerminalMode::restore();
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    return status;
}
