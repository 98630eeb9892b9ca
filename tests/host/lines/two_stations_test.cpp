// Two stations, each a whole machine paced in real time with the console driver, the resident
// receiver and telstation, on one teleprinter line carried over loopback TCP, and in a call on
// the i-Telex network. Each sends a directive; each shows both: its own as the line's echo, the
// other's as received traffic.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "apps/programs/programs.h"
#include "encoding/encoding.h"
#include "host/lines/itelex/itelex_line.h"
#include "host/screen/screen_dump.h"
#include "host/lines/tcp_line.h"
#include "machine/machine.h"
#include "machine/typist.h"

namespace {

// Runs two complete machines side by side and checks that text typed on one appears on the screens
// of both. Each Station runs its machine on a thread of its own; the test's thread reaches keys
// and screen through work posted to that thread, and waits by polling. Notices go the other way,
// into a list under a mutex. exchangeDirectives() waits until both programs are up and both lines
// have reported, and then sends, one direction after the other. The two tests differ in the kind
// of line, the texts and the notices awaited.
class Station {
public:
    // The notice handler is set ahead of attachLine(), so a notice given while attaching is kept
    // too. The shared pointer is copied into line_ first and moved on afterwards, which leaves the
    // destructor a handle for detaching.
    Station(const std::filesystem::path& folder, std::shared_ptr<machine::Line> line) : line_(line) {
        std::filesystem::create_directories(folder);
        machine::Config config;
        config.drives['B'] = folder;
        config.drives['C'] = folder;
        config.realTime = true;
        pc_ = std::make_unique<machine::Machine>(config);
        pc_->edge().onNotice([this](const std::string& notice) {
            std::lock_guard lock(noticesMutex_);
            notices_.push_back(notice);
        });
        typist_ = std::make_unique<machine::Typist>(pc_->edge());
        programs::addPrograms(*pc_);
        pc_->serial().attachLine(std::move(line));
        thread_ = std::thread([this] {
            // The loop ends early once a stop is requested, so that a Station destroyed during
            // start-up does not go on to the next program and keep join() waiting.
            for (const char* command : {"condrv x", "linerecv", "telstation"}) {
                if (pc_->edge().stopRequested()) break;
                pc_->run(command);
            }
        });
    }
    ~Station() {
        // The stop is posted so that it is made on the machine's thread; after join() that thread
        // no longer uses pc_ or typist_, and the members can be destroyed.
        pc_->edge().post([pc = pc_.get()] { pc->edge().requestStop(); });
        thread_.join();
        line_->detach();  // before the machine goes
    }

    // Types on the machine's thread, as the terminal front end does.
    void key(const char* name) {
        // Only the pointer is captured, and it is read later on the other thread, so name has to
        // outlive the posted work, as a string literal does.
        pc_->edge().post([typist = typist_.get(), name] { EXPECT_TRUE(typist->keyAt(0, name)) << name; });
    }
    void text(std::u32string_view s) {
        // Converted here, one Main-encoding byte per character, and captured by copy, so the
        // caller's view need not last. value() demands that each character has such a byte.
        std::string bytes;
        for (char32_t ch : s) bytes += char(encoding::fromUnicode(ch, encoding::Encoding::Main).value());
        pc_->edge().post([typist = typist_.get(), bytes] { EXPECT_TRUE(typist->textAt(0, bytes)); });
    }
    std::string screen() {
        std::promise<std::string> dump;
        auto result = dump.get_future();
        pc_->edge().post([pc = pc_.get(), &dump] { dump.set_value(host::screen::screenDump(pc->edge().screen())); });
        if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return "";
        return result.get();
    }
    bool shows(const std::string& text, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    bool paneShows(const std::string& text, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            const std::string dump = screen();
            std::string pane;
            std::size_t start = 0;
            for (int row = 0; row < 25 && start < dump.size(); ++row) {
                const std::size_t next = dump.find('\n', start);
                // Only rows 2 to 19 count, so a directive still standing in the pane where it was
                // typed is no match. The rows are joined without their line ends.
                if (row >= 2 && row <= 19) pane += dump.substr(start, next - start);
                start = next + 1;
            }
            if (pane.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // Whether the line has said something with `part` in it, within `seconds`.
    bool heard(const std::string& part, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            {
                // Held for the search only, so the machine's thread can add notices during the
                // sleep. The list is never cleared: a notice that came before this call counts as
                // heard.
                std::lock_guard lock(noticesMutex_);
                for (const auto& notice : notices_)
                    if (notice.find(part) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // A directive from the directive pane of layout 5.
    void sendDirective(std::u32string_view directive) {
        key("alt+f5");
        key("tab");
        text(directive);
        key("enter");
    }

private:
    std::shared_ptr<machine::Line> line_;
    std::unique_ptr<machine::Machine> pc_;
    std::unique_ptr<machine::Typist> typist_;  // machine thread only
    std::thread thread_;
    std::mutex noticesMutex_;
    std::vector<std::string> notices_;  // what the line said, from the machine's thread
};

// Gives the form in which a screen dump is searched: U"ПРИВЕТ" is typed as 6 Main-encoding bytes
// but looked for as 12 bytes of UTF-8.
std::string utf8(std::u32string_view text) {
    std::string out;
    for (char32_t ch : text) encoding::appendUtf8(out, ch);
    return out;
}

// Each station sends a directive; each shows both in its current information pane (rows 2 to
// 19 of layout 5): the other's as received, its own as the line's echo.
void exchangeDirectives(const std::string& name, std::shared_ptr<machine::Line> first,
                        std::shared_ptr<machine::Line> second, std::u32string_view one, std::u32string_view other,
                        const std::string& firstConnected, const std::string& secondConnected) {
    const auto dir = std::filesystem::temp_directory_path() / (name + "." + std::to_string(::getpid()));
    {
        // The inner block ends both stations, and with them their threads, before the folder that
        // serves as their drives is removed.
        Station a(dir / "a", std::move(first)), b(dir / "b", std::move(second));
        ASSERT_TRUE(a.shows(" Текущая информация ", 10)) << a.screen();
        ASSERT_TRUE(b.shows(" Текущая информация ", 10)) << b.screen();
        ASSERT_TRUE(a.heard(firstConnected, 10));
        ASSERT_TRUE(b.heard(secondConnected, 10));

        // The answer is sent only after the wait for the first directive, which keeps the two
        // directions from crossing on the line.
        a.sendDirective(one);
        EXPECT_TRUE(b.shows(utf8(one), 20)) << b.screen();
        b.sendDirective(other);
        EXPECT_TRUE(a.shows(utf8(other), 20)) << a.screen();
        for (Station* s : {&a, &b}) {
            EXPECT_TRUE(s->paneShows(utf8(one), 10)) << s->screen();
            EXPECT_TRUE(s->paneShows(utf8(other), 10)) << s->screen();
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(TwoStations, ExchangeADirectiveEachWayOverLoopbackTcp) {
    std::string error;
    // Port 0 lets the system pick a free port; listening.port carries the chosen one to the
    // dialling side.
    auto listening = host::lines::TcpLine::listen("127.0.0.1", 0, error);
    ASSERT_TRUE(listening) << error;
    auto dialing = host::lines::TcpLine::connect("127.0.0.1", listening.port, error);
    ASSERT_TRUE(dialing) << error;
    exchangeDirectives("zeltar_two", listening.line, dialing.line, U"ПРИВЕТ", U"ОТВЕТ", "connected",
                       "connected to station");
}

TEST(TwoStations, ExchangeADirectiveEachWayInAnItelexCall) {
    std::string error;
    auto answering = host::itelex::ItelexLine::listen("127.0.0.1", 0, error);
    ASSERT_TRUE(answering) << error;
    auto calling = host::itelex::ItelexLine::call("127.0.0.1", answering.port, "", error);
    ASSERT_TRUE(calling) << error;
    exchangeDirectives("zeltar_itelex", answering.line, calling.line, U"ПРИВЕТ 12", U"ЩИ 19", "i-Telex: call from",
                       "i-Telex: connected to");
}

}  // namespace
