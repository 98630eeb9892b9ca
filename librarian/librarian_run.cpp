#include "librarian/librarian_run.h"

#include "librarian/texts.h"

namespace librarian {

uint8_t exitCodeFor(uint16_t status) {
    auto code = static_cast<uint8_t>(status & 0xFF);
    return (code == 0 && status != 0) ? 0xFF : code;
}

Librarian::Librarian(DosCalls& dos)
    : dos_(dos), registry_(dos), files_(dos_), update_(dos_, files_, *this, state, registry_),
      vm_(dos_, *this, registry_), additions_(vm_), operations_(vm_), symbols_(vm_, files_, *this),
      reader_(dos_, files_, symbols_, *this, state, registry_),
      moduleOps_(files_, reader_, operations_, *this, state),
      command_(files_, *this, state, symbols_, additions_, operations_, registry_, update_),
      listing_(files_, *this, symbols_, state, registry_) {
    files_.setPutOff(&putOff_);
    vm_.setPutOff(&putOff_);
    putOff_.addSender(vm_);
    putOff_.addSender(files_);
}

void Librarian::sayNewLibraryWriteFailed() {
    message(state.newLibraryName() + ": cannot write file (" + files_.lastWriteTrouble() + ").\r\n");
}

void Librarian::message(std::string_view text) {
    putOff_.sendAll();  // a message is seen: what was put off goes first
    files_.filePutString(STDERR_SLOT, text);
    files_.fileFlush(STDERR_SLOT);
}

void Librarian::endRun(const char* text, uint16_t status) {
    // A put-off write that fails here was made before this error: it is reported instead.
    if (!inFatal_) putOff_.sendAll();
    if (!inFatal_) {
        inFatal_ = true;
        files_.fileFlush(STDOUT_SLOT);  // what was echoed of the command so far
        if (update_.committed()) {
            // What the run did stays done: the message says so rather than that nothing changed.
            files_.filePutString(STDERR_SLOT, state.libraryPath + ": the new library is in place");
            if (!state.backupPath.empty()) files_.filePutString(STDERR_SLOT, ", the old one is " + state.backupPath);
            files_.filePutString(STDERR_SLOT, ".\r\n");
        }
        if (text != nullptr) {
            files_.filePutString(STDERR_SLOT, "***** Fatal error: ");
            files_.filePutString(STDERR_SLOT, text);
            files_.filePutString(STDERR_SLOT, "\r\n");
        }
        files_.filePutString(STDERR_SLOT, "Status: ");
        files_.filePutNumber(STDERR_SLOT, status, 10);
        files_.filePutString(STDERR_SLOT, "\r\n");
        files_.fileFlush(STDERR_SLOT);
        vm_.vmClose();
        reader_.discardExtract();
        if (state.responseSlot != 0 && files_.isOpen(state.responseSlot)) files_.fileClose(state.responseSlot);
        update_.undo();
        // A listing the run did not finish is not left as if it were one.
        if (state.listingSlot != 0 && files_.isOpen(state.listingSlot)) {
            files_.fileClose(state.listingSlot);
            dos_.remove(state.listingPath);
        }
    }
    dos_.exit(exitCodeFor(status));
}

// The user (or, natively, a signal) stopped the run: it ends through the fatal path, which
// gives the library back. A stop that comes while the fatal path runs lets it finish.
void Librarian::onBreak() {
    if (inFatal_) return;
    fatalError("interrupted", 1);
}

void Librarian::processInput() {
    const std::string& name = state.inputName;
    uint16_t slot = 0;
    if (files_.fileOpen(slot, name, true) != 0) {
        message(name + ": cannot access file (" + dosErrorText(files_.lastOpenError()) + ").\r\n");
        state.endWith(STATUS_INPUT_LEFT_OUT);
        return;
    }
    uint8_t first = 0;
    if (uint16_t e = files_.fileGetByte(slot, first)) {
        message(name + (e == FE_EOF ? ": read failed; file ignored (the file is empty).\r\n" : ": read failed; file ignored.\r\n"));
        state.endWith(STATUS_INPUT_LEFT_OUT);
    } else if (first == LIB_HEADER) {
        files_.fileUngetByte(slot, first);
        state.inputIsLibrary = true;
        LibraryHeader header;
        if (readLibraryHeader(files_, slot, header) != HeaderResult::Valid) {
            message(name + ": invalid library header; file ignored.\r\n");
            state.endWith(STATUS_INPUT_LEFT_OUT);
        } else
            moduleOps_.copyLibraryModules(slot, state.newLibrarySlot, header.pageShift, state.pageShift);
        state.inputIsLibrary = false;
    } else if (first == THEADR) {
        files_.fileUngetByte(slot, first);
        moduleOps_.addObjectModule(slot);
    } else {
        message(name + ": invalid format(" + toHex(first) + "); file ignored.\r\n");
        state.endWith(STATUS_INPUT_LEFT_OUT);
    }
    if (uint16_t e = files_.fileClose(slot)) {
        message(name + ": cannot close file.\r\n");
        fatalError("cannot close input", e);
    }
}

// An input that is the library itself, or the backup that the run is to write, would be read
// while it is being rewritten: the run is refused before anything is changed.
void Librarian::refuseInputsThatAreWritten() {
    bool rewrite = state.newLibrarySlot == 0 && (state.pageShift != state.oldPageShift || state.libraryChanged);
    std::string backup = backupPathFor(state.libraryPath);
    if (rewrite) registry_.add(backup);
    AddList::Cursor cursor = additions_.begin();
    std::string path;
    while (additions_.next(cursor, path)) {
        if (registry_.sameFile(path, state.libraryPath) || (rewrite && registry_.sameFile(path, backup))) {
            message(path + ": input file is the library or its backup.\r\n");
            fatalError("cannot add the library to itself", 1);
        }
    }
}

int Librarian::run(const std::vector<std::string>& args) {
    // Cleared when the run ends either way, so that no stop reaches a run that is gone.
    struct BreakHandler {
        DosCalls& dos;
        BreakHandler(DosCalls& d, Librarian& lib) : dos(d) { dos.setBreakHandler([&lib] { lib.onBreak(); }); }
        ~BreakHandler() { dos.setBreakHandler({}); }
    } breakHandler(dos_, *this);
    files_.fileInit();
    vm_.vmInit();
    files_.filePutString(STDOUT_SLOT, texts::banner());
    files_.fileFlush(STDOUT_SLOT);

    state.oldLibrarySlot = state.newLibrarySlot = 0;
    state.endStatus = 0;
    command_.parseCommand(args);
    if (state.pageShift == 0) state.pageShift = state.oldPageShift;
    refuseInputsThatAreWritten();
    // Every extract file is checked against the files of the run before any file is written.
    if (state.oldLibrarySlot != 0)
        operations_.forEach([this](int32_t offset, uint16_t bits) {
            if (bits & MODULE_EXTRACT) reader_.checkExtractName(state.oldLibrarySlot, offset);
        });
    if (state.newLibrarySlot == 0 && (state.pageShift != state.oldPageShift || state.libraryChanged))
        update_.makeBackup();
    if (state.newLibrarySlot != 0) {
        libraryWriteFailure_.file = state.newLibraryName();
        files_.fileWriteFailure(state.newLibrarySlot, &libraryWriteFailure_);
    }
    if (state.newLibrarySlot != 0)
        if (uint16_t e = writeLibraryHeader(files_, state.newLibrarySlot, state.pageShift))
            newLibraryWriteFailed(e);
    state.outputPosition = static_cast<int32_t>(uint32_t{1} << state.pageShift);

    if (state.oldLibrarySlot != 0) {
        state.inputIsLibrary = true;
        state.inputName = state.libraryPath;
        moduleOps_.copyLibraryModules(state.oldLibrarySlot, state.newLibrarySlot, state.oldPageShift, state.pageShift);
        state.inputIsLibrary = false;
        if (uint16_t e = files_.fileClose(state.oldLibrarySlot)) fatalError("cannot close old library", e);
        state.oldLibrarySlot = 0;
    }

    AddList::Cursor cursor = additions_.begin();
    std::string path;
    while (additions_.next(cursor, path)) {
        state.inputName = path;
        processInput();
    }

    uint32_t dictOffset = 0;
    uint16_t chosenBlocks = 0;
    if (state.newLibrarySlot != 0) {
        if (uint16_t e = writeEndRecord(files_, state.newLibrarySlot, static_cast<uint32_t>(state.outputPosition), dictOffset))
            newLibraryWriteFailed(e);
        state.outputPosition = static_cast<int32_t>(dictOffset);
        chosenBlocks = chooseBlockCount(symbols_.nameCount(), symbols_.nameLength());
        if (chosenBlocks == 0) fatalError("too many symbols", 13);
        symbols_.setupDictionary(state.newLibrarySlot, dictOffset, chosenBlocks, state.pageShift);
        bool seekFailed = false;
        if (uint16_t e = patchLibraryHeader(files_, state.newLibrarySlot, dictOffset, chosenBlocks, seekFailed))
            seekFailed ? fatalError("new lib seek error", e) : newLibraryWriteFailed(e);
    }
    state.listingSlot = listing_.openListing();
    if (state.newLibrarySlot != 0 || state.listingSlot != 0)
        symbols_.walkNames(state.listingSlot != 0 ? &listing_ : nullptr, state.newLibrarySlot);
    putOff_.sendAll();  // before the new library takes its place
    if (state.newLibrarySlot != 0) {
        // A dictionary that filled was built again with more blocks: the header says how many.
        if (uint16_t blocks = symbols_.dictionaryBlocks(); blocks != chosenBlocks) {
            bool seekFailed = false;
            if (uint16_t e = patchLibraryHeader(files_, state.newLibrarySlot, dictOffset, blocks, seekFailed))
                seekFailed ? fatalError("new lib seek error", e) : newLibraryWriteFailed(e);
        }
        if (uint16_t e = files_.fileClose(state.newLibrarySlot)) fatalError("cannot close new library", e);
        state.newLibrarySlot = 0;
        update_.commit();
    }
    if (state.listingSlot != 0) {
        if (uint16_t e = files_.fileClose(state.listingSlot)) {
            if (!files_.isOpen(state.listingSlot)) dos_.remove(state.listingPath);  // closed, but not whole
            fatalError("cannot close cross reference", e);
        }
        state.listingSlot = 0;
    }
    vm_.vmClose();
    return state.endStatus;
}

}  // namespace librarian
