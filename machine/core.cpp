#include "machine/core.h"

#include <cstdio>
#include <exception>
#include <thread>

#include "platform/port_map.h"

namespace machine {

using platform::FarPtr;
using platform::Regs;

std::string farText(FarPtr p) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", p.segment, p.offset);
    return text;
}

namespace {
// Restores a value when the scope ends, also when an exception (a program ending) passes.
template <class T>
class Restore {
public:
    Restore(T& ref, T value) : ref_(ref), saved_(ref) { ref_ = value; }
    ~Restore() { ref_ = saved_; }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

private:
    T& ref_;
    T saved_;
};
}  // namespace

Core::Core(platform::Memory& memory, bool realTime)
    : memory_(memory), realTime_(realTime), wallStart_(std::chrono::steady_clock::now()), ports_(0x10000, nullptr) {
    lastHook_ = wallStart_;
}

Core::~Core() = default;

void Core::fault(const std::string& what) const { throw platform::MachineFault("machine fault: " + what); }

// --- Interrupt flag and calls ---

void Core::cli() {
    safePoint();
    if_ = false;
}

void Core::sti() {
    if_ = true;
    safePoint();
}

void Core::intr(uint8_t n, Regs& regs) {
    safePoint();
    interrupt(n, regs);
}

void Core::interrupt(uint8_t n, Regs& regs) {
    FarPtr target = memory_.readFar(platform::vectorSlot(n));
    regs.flags = if_ ? uint16_t(regs.flags | platform::FLAG_IF) : uint16_t(regs.flags & ~platform::FLAG_IF);
    Restore<bool> flag(if_, false);  // INT clears IF; IRET restores the pushed flags
    invoke(target, regs, n);
}

void Core::callInterruptHandler(FarPtr target, Regs& regs) {
    safePoint();
    Restore<bool> flag(if_, if_);  // PUSHF + CALL FAR: IF unchanged, the IRET pops it back
    invoke(target, regs, -1);
}

void Core::invoke(FarPtr target, Regs& regs, int vector) {
    auto it = handlers_.find(target.linear());
    if (it == handlers_.end()) {
        std::string what = "call to " + farText(target) + ", which no loaded program owns";
        if (vector >= 0) {
            char v[32];
            std::snprintf(v, sizeof v, " (vector %02Xh)", unsigned(vector));
            what += v;
        }
        fault(what);
    }
    std::shared_ptr<platform::Handler> fn = it->second.fn;  // stays alive if the entry goes
    (*fn)(regs);
}

FarPtr Core::placeHandler(FarPtr at, platform::Handler handler) {
    safePoint();
    std::optional<int> owner = placementCheck_ ? placementCheck_(at.linear()) : std::nullopt;
    if (!owner) fault("handler placed at " + farText(at) + ", outside the calling program's memory");
    registerHandler(at, *owner, std::move(handler));
    return at;
}

void Core::registerHandler(FarPtr at, int owner, platform::Handler handler) {
    handlers_[at.linear()] = Entry{owner, std::make_shared<platform::Handler>(std::move(handler))};
}

void Core::dropHandlers(int owner, uint32_t fromLinear, uint32_t toLinear) {
    for (auto it = handlers_.begin(); it != handlers_.end();) {
        if (it->second.owner == owner && it->first >= fromLinear && it->first < toLinear)
            it = handlers_.erase(it);
        else
            ++it;
    }
}

// --- Ports ---

void Core::attachPorts(uint16_t first, uint16_t last, PortDevice* device) {
    for (uint32_t p = first; p <= last; ++p) ports_[p] = device;
}

void Core::detachPorts(uint16_t first, uint16_t last) { attachPorts(first, last, nullptr); }

uint8_t Core::in(uint16_t port) {
    safePoint();
    noteActivity();
    PortDevice* d = ports_[port];
    return d ? d->in(port) : 0xFF;  // nothing on the bus reads as all ones
}

void Core::out(uint16_t port, uint8_t value) {
    safePoint();
    noteActivity();
    portWrites_.push_back(PortWrite{now_, port, value});
    if (PortDevice* d = ports_[port]) d->out(port, value);
}

// --- Time, events and host work ---

void Core::at(uint64_t ns, std::function<void()> fn) { events_.emplace(std::make_pair(ns, eventSeq_++), std::move(fn)); }

void Core::post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(postMutex_);
        posts_.push_back(std::move(fn));
        hasPosts_ = true;
    }
    wake_.notify_all();
}

void Core::setHostHook(std::function<void()> hook, int intervalMs) {
    hook_ = std::move(hook);
    hookInterval_ = std::chrono::milliseconds(intervalMs > 0 ? intervalMs : 1);
}

void Core::requestStop() {
    {
        std::lock_guard<std::mutex> lock(postMutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

void Core::safePoint() {
    now_ += PLATFORM_CALL_NS;
    service();
}

void Core::service() {
    if (!inEvent_) {
        runDueEvents();
        if (hasPosts_) drainPosts();
        if (realTime_) {
            pace();
            if (std::chrono::steady_clock::now() - lastHook_ >= hookInterval_) callHook();
        }
    }
    deliverInterrupts();
    checkStop();
}

void Core::runDueEvents() {
    while (!events_.empty() && events_.begin()->first.first <= now_) {
        auto node = events_.extract(events_.begin());
        Restore<bool> guard(inEvent_, true);
        node.mapped()();
    }
}

void Core::drainPosts() {
    std::deque<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(postMutex_);
        work.swap(posts_);
        hasPosts_ = false;
    }
    Restore<bool> guard(inEvent_, true);
    for (auto& fn : work) fn();
}

void Core::callHook() {
    lastHook_ = std::chrono::steady_clock::now();
    if (!hook_ || inHook_) return;
    Restore<bool> guard(inHook_, true);
    Restore<bool> events(inEvent_, true);  // the hook may post and schedule, not re-enter
    hook_();
}

void Core::deliverInterrupts() {
    while (if_ && !inEvent_) {
        int irq = pic_.pending();
        if (irq < 0) return;
        pic_.acknowledge(irq);
        ++delivered_;
        Regs regs;
        Restore<int> depth(hwDepth_, hwDepth_ + 1);
        interrupt(uint8_t(platform::IRQ_VECTOR_BASE + irq), regs);
    }
}

void Core::checkStop() {
    // Only the foreground program unwinds, never a handler and never a destructor on the way out.
    if (stop_ && hwDepth_ == 0 && !inEvent_ && foreground_ && foreground_() && std::uncaught_exceptions() == 0)
        throw StopUnwind{};
}

bool Core::idlePoll() {
    if (hwDepth_ > 0) return false;
    polls_ = activity_ == activityAtPoll_ ? polls_ + 1 : 1;
    activityAtPoll_ = activity_;
    if (polls_ < IDLE_POLLS) return false;
    polls_ = 0;
    return true;
}

std::optional<uint64_t> Core::nextEventTime() const {
    if (events_.empty()) return std::nullopt;
    return events_.begin()->first.first;
}

uint64_t Core::wallVirtualNow() const {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - wallStart_).count());
}

// Real time: never ahead of the wall clock by more than a millisecond.
void Core::pace() {
    constexpr uint64_t SLACK_NS = 1'000'000;
    uint64_t wall = wallVirtualNow();
    if (now_ <= wall + SLACK_NS) return;
    std::this_thread::sleep_for(std::chrono::nanoseconds(now_ - wall));
}

// Real time: sleeps until the wall clock reaches `target` (virtual), host work arrives or a
// stop is asked for, waking at least every hook interval to call the host hook.
void Core::sleepUntilVirtual(uint64_t target) {
    callHook();
    auto until = wallStart_ + std::chrono::nanoseconds(target);
    auto hookAt = std::chrono::steady_clock::now() + hookInterval_;
    if (hookAt < until) until = hookAt;
    std::unique_lock<std::mutex> lock(postMutex_);
    wake_.wait_until(lock, until, [&] { return hasPosts_.load() || stop_.load(); });
}

void Core::waitForEvent() {
    // Scheduled or posted work that waits for a key would wait for itself.
    if (inEvent_) fault("a scheduled or posted function waits for input");
    std::optional<uint64_t> next = nextEventTime();
    if (!realTime_) {
        if (!hasPosts_ && next && *next > now_) now_ = *next;
    } else {
        uint64_t target = next ? *next : now_ + 1'000'000'000ull;
        if (!hasPosts_ && !stop_ && target > now_) {
            sleepUntilVirtual(target);
            uint64_t wall = wallVirtualNow();
            uint64_t reached = wall < target ? wall : target;
            if (reached > now_) now_ = reached;
        }
    }
    service();
}

void Core::halt() {
    safePoint();
    if (!if_ || hwDepth_ > 0) return;
    const uint64_t before = delivered_;
    while (delivered_ == before && !stop_) waitForEvent();
}

void Core::idleUntil(uint64_t ns) {
    Restore<bool> flag(if_, true);  // the DOS prompt waits for keys with interrupts enabled
    service();
    while (now_ < ns && !stop_) {
        std::optional<uint64_t> next = nextEventTime();
        uint64_t target = next && *next < ns ? *next : ns;
        if (realTime_) {
            if (!hasPosts_ && target > now_) sleepUntilVirtual(target);
            uint64_t wall = wallVirtualNow();
            uint64_t reached = wall < target ? wall : target;
            if (reached > now_) now_ = reached;
        } else if (!hasPosts_ && target > now_) {
            now_ = target;
        }
        service();
    }
}

}  // namespace machine
