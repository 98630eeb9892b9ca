#include "machine/program_loader.h"

#include "platform/vectors.h"
#include <algorithm>
#include <cctype>

#include "dosfs/file_stamp.h"

namespace machine {

using platform::FarPtr;

namespace {
constexpr std::size_t MAX_TAIL = 126;  // the tail and its CR fill at most 127 bytes at 81h
constexpr uint32_t PREFIX_PARAGRAPHS = 16;

std::string upper(std::string_view s) {
    std::string u(s);
    std::transform(u.begin(), u.end(), u.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return u;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

ProgramLoader::~ProgramLoader() {
    // Residents live until the machine goes; their instances go before the devices they used.
    while (!residents_.empty()) residents_.pop_back();
}

void ProgramLoader::addProgram(std::string name, Machine::ProgramFactory factory) { programs_[upper(name)] = std::move(factory); }

int ProgramLoader::currentOwner() const { return foreground_ ? foreground_->id : ROM_OWNER; }

std::optional<int> ProgramLoader::placementOwner(uint32_t linear) const {
    std::optional<int> owner = arena_.ownerOf(linear);
    if (!owner || *owner <= 0) return std::nullopt;
    if (foreground_ && core_.interruptDepth() == 0) return *owner == foreground_->id ? owner : std::nullopt;
    // From inside an interrupt the caller is whichever loaded program owns the block.
    if (foreground_ && *owner == foreground_->id) return owner;
    for (const auto& r : residents_)
        if (r->id == *owner) return owner;
    return std::nullopt;
}

void ProgramLoader::say(std::string_view text) {
    for (char c : text) {
        platform::Regs r;
        r.setAh(0x0E);
        r.setAl(uint8_t(c));
        core_.intr(platform::VECTOR_VIDEO, r);
    }
}

// The program file C:\NAME.EXE is a real file in the drive folder (its stamp may matter to the
// program); a missing one is created as a small stub, stamped with the machine's boot time as
// if DOS had written it then, never with the host's (the clock setter sets the clock from it).
std::string ProgramLoader::ensureProgramFile(const std::string& name) {
    const char drive = char(std::toupper(static_cast<unsigned char>(config_.currentDrive)));
    const std::string path = std::string(1, drive) + ":\\" + name + ".EXE";
    const BootClock& boot = config_.clock;
    kernel_.createFileIfMissing(path, "ZELTAR program " + name + "\r\n",
                                dosfs::makeStamp(boot.year, boot.month, boot.day, boot.hour, boot.minute, boot.second));
    return path;
}

void ProgramLoader::buildPrefix(const Process& p, const std::string& tail) {
    platform::Memory& m = core_.memory();
    uint8_t* psp = m.span(FarPtr(p.psp, 0), 0x100);
    std::fill(psp, psp + 0x100, 0);
    psp[0] = 0xCD;  // int 20h
    psp[1] = 0x20;
    m.writeWord(FarPtr(p.psp, 2), uint16_t(p.psp + p.paragraphs));  // first segment after the block
    psp[0x80] = uint8_t(tail.size());
    std::copy(tail.begin(), tail.end(), psp + 0x81);
    psp[0x81 + tail.size()] = 0x0D;
}

CommandLineParts splitCommandLine(std::string_view commandLine) {
    CommandLineParts parts;
    std::size_t start = 0;
    while (start < commandLine.size() && isBlank(commandLine[start])) ++start;
    std::size_t stop = start;
    while (stop < commandLine.size() && !isBlank(commandLine[stop]) && commandLine[stop] != '/') ++stop;
    parts.named = stop > start;
    parts.tailStart = stop;
    std::string name = upper(commandLine.substr(start, stop - start));
    if (std::size_t cut = name.find_last_of("\\:"); cut != std::string::npos) name.erase(0, cut + 1);
    if (name.ends_with(".EXE") || name.ends_with(".COM")) name.resize(name.size() - 4);
    parts.program = std::move(name);
    return parts;
}

RunResult ProgramLoader::run(std::string_view commandLine) {
    RunResult result;
    if (core_.stopRequested()) {
        result.stopped = true;
        return result;
    }
    const CommandLineParts parts = splitCommandLine(commandLine);
    if (!parts.named) return result;
    const std::string& name = parts.program;
    std::string tail(commandLine.substr(parts.tailStart));
    if (tail.size() > MAX_TAIL) tail.resize(MAX_TAIL);

    auto factory = programs_.find(name);
    if (name.empty() || factory == programs_.end()) {
        say("Bad command or file name\r\n");
        result.notFound = true;
        return result;
    }

    auto p = std::make_unique<Process>();
    p->id = nextId_++;
    p->name = name;
    p->instance = factory->second();
    uint32_t bytes = p->instance->imageBytes();
    p->paragraphs = std::max<uint32_t>(PREFIX_PARAGRAPHS, (bytes + 15) / 16);
    std::optional<uint16_t> block = p->paragraphs <= 0xFFFF ? arena_.allocate(uint16_t(p->paragraphs), p->id) : std::nullopt;
    if (!block) {
        say("Program too big to fit in memory\r\n");
        result.noMemory = true;
        result.exitCode = platform::doserr::INSUFFICIENT_MEMORY;
        return result;
    }
    p->psp = *block;
    buildPrefix(*p, tail);

    platform::Args args;
    args.programPath = ensureProgramFile(name);
    args.tail = tail;
    for (std::size_t i = 0; i < tail.size();) {
        while (i < tail.size() && isBlank(tail[i])) ++i;
        std::size_t j = i;
        while (j < tail.size() && !isBlank(tail[j])) ++j;
        if (j > i) args.words.emplace_back(tail.substr(i, j - i));
        i = j;
    }
    args.psp = p->psp;
    args.blockBytes = p->paragraphs * 16;

    Process* previous = foreground_;
    foreground_ = p.get();
    core_.setInterruptFlag(true);
    ProgramEnd how;
    try {
        how.code = p->instance->main(pc_, args);
    } catch (const ProgramEnd& e) {
        how = e;
    } catch (const StopUnwind&) {
        result.stopped = true;
    } catch (...) {
        foreground_ = previous;
        end(std::move(p), ProgramEnd{});
        throw;
    }
    foreground_ = previous;
    core_.setInterruptFlag(true);
    result.exitCode = how.code & 0xFF;
    result.resident = how.resident && !result.stopped;
    if (result.stopped) how = ProgramEnd{};
    end(std::move(p), how);
    return result;
}

void ProgramLoader::end(std::unique_ptr<Process> p, const ProgramEnd& how) {
    if (!how.resident) {
        // The instance goes first, while its handlers and memory are still in place: its
        // members' destructors give back what the run took, however it ended.
        p->instance.reset();
        core_.dropHandlers(p->id);
        kernel_.closeFilesOf(p->id);
        arena_.releaseOwner(p->id);
        return;
    }
    uint32_t keep = std::min(how.keepParagraphs, p->paragraphs);
    if (keep < p->paragraphs && arena_.resize(p->psp, uint16_t(keep))) {
        uint32_t keptEnd = (uint32_t(p->psp) + keep) * 16;
        core_.dropHandlers(p->id, keptEnd, (uint32_t(p->psp) + p->paragraphs) * 16);
        p->paragraphs = keep;
    }
    residents_.push_back(std::move(p));
}

}  // namespace machine
