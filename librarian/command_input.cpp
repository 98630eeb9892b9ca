/*
 * Turns one librarian command into run settings, an opened or newly made library, and queues of
 * additions and module operations. Characters come from a response file while one is open, then
 * from the program's arguments, then from the console, so a command may begin in one source and
 * finish in another. They are grouped into tokens, and the library, operations and listing fields
 * are parsed in that order, with one character and one token of lookahead. A field must set its
 * prompt text before it reads on, because the character readers show the prompt at the start of a
 * line.
 */
#include "librarian/command_input.h"

#include <cstring>

#include "librarian/library_format.h"
#include "librarian/paths.h"
#include "librarian/texts.h"

namespace librarian {

namespace {
// Backslash and dot count as name characters, so a folder path with its extension is one token.
// Colon, slash and minus do not: "a-b" reads as the name a, a delete sign and the name b.
bool isNameChar(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\\' ||
           c == '_' || c == '.' || c == '$';
}
bool isBlank(uint8_t c) { return c == ' ' || c == '\t'; }
}  // namespace

// The flush puts the prompt on the screen before the next read waits for the operator.
void CommandInput::showPrompt() {
    FileLayer& files = files_;
    files.filePutString(STDOUT_SLOT, promptText_);
    files.fileFlush(STDOUT_SLOT);
}

// Called again whenever a path has grown by a drive or an extension: 60 characters pass as typed,
// but with ".obj" they make 64 and are refused.
void CommandInput::checkLength(const std::string& text, const char* message) {
    if (text.size() <= NAME_LIMIT) return;
    report_.message(text + ": longer than the 63 characters that a name or a path (with its drive and extension) may have.\r\n");
    report_.fatalError(message, 1);
}

// What a token was, in the words of a message.
std::string CommandInput::tokenText(uint16_t kind) const {
    switch (kind) {
    case TK_NEWLINE: return "the end of the line";
    case TK_COMMA: return "\",\"";
    case TK_SEMICOLON: return "\";\"";
    case TK_COLON: return "\":\"";
    case TK_SLASH: return "\"/\" (a switch; an absolute host path is no DOS path)";
    case TK_ADD: return "\"+\"";
    case TK_DELETE: return "\"-\"";
    case TK_REPLACE: return "\"-+\"";
    case TK_EXTRACT: return "\"*\"";
    case TK_MOVE: return "\"-*\"";
    case TK_CONTINUE: return "\"&\" at the end of the line";
    case TK_NAME: return "the name " + tokenText_;
    default: break;
    }
    // From here on the token is TK_BAD, and badChar_ chooses the words. The "&" is tested first
    // because it is a legal character in the wrong place, not one that is foreign to the syntax.
    if (badChar_ == '&') return "\"&\" that does not end its line";
    if (badChar_ < 0x20 || badChar_ == 0x7F) return "the control character " + toHex(badChar_) + "H";
    return "\"" + std::string(1, static_cast<char>(badChar_)) +
           "\", which a DOS name cannot hold (its letters are A to Z, a to z, 0 to 9 and \\ _ . $)";
}

// Callers go straight on to use tokenText_ as the name they expected, so they count on this call
// not returning.
void CommandInput::syntaxError(const char* message, uint16_t kind) {
    // A badChar_ of 0 marks the end of input, so the message names the question left open (field_)
    // instead of a character.
    if (kind == TK_BAD && badChar_ == 0) {
        report_.message(std::string("the command ended before the ") + field_ + " was answered.\r\n");
    } else {
        report_.message("found " + tokenText(kind) + ".\r\n");
    }
    report_.fatalError(message, 1);
}

void CommandInput::openResponseFile(const std::string& name) {
    checkLength(name, "indirect file name too long");
    // A reference to the run's own slot: once it is nonzero, readCommandChar() takes its
    // characters from this file first.
    uint16_t& slot = run_.responseSlot;
    if (files_.fileOpen(slot, name, true) != 0) {
        slot = 0;
        report_.message(name + ": cannot open indirect file (" + dosErrorText(files_.lastOpenError()) + ").\r\n");
        report_.fatalError("cannot open indirect file", 1);
    }
    inUse_.add(name);
}

// The program's arguments, read as one line: a blank between arguments, a line feed at the end.
bool CommandInput::readArgsChar(uint8_t& c) {
    // Needs at least one argument; argsLeft_ is 0 for an empty list, which keeps readCommandChar()
    // from calling this.
    const std::string& arg = args_[argIndex_];
    if (argPos_ >= arg.size()) {
        if (argIndex_ + 1 < args_.size()) {
            ++argIndex_;
            argPos_ = 0;
            c = ' ';
        } else {
            // argsLeft_ serves as a flag, not a count: it stays nonzero until the last argument is
            // used up, then drops to 0 together with the closing line feed.
            argsLeft_ = 0;
            c = '\n';
        }
        return true;
    }
    c = static_cast<uint8_t>(arg[argPos_++]);
    // The "@" is recognised anywhere in an argument, not just at its start.
    if (c != '@') return true;
    // "@name": skip blanks (and argument ends), take the name to the end of its argument.
    for (;;) {
        const std::string& current = args_[argIndex_];
        while (argPos_ < current.size() && isBlank(static_cast<uint8_t>(current[argPos_]))) ++argPos_;
        if (argPos_ < current.size()) break;
        if (argIndex_ + 1 >= args_.size()) {
            // Nothing but blanks followed the "@", so no file is opened and the arguments end as
            // usual.
            argsLeft_ = 0;
            c = '\n';
            return true;
        }
        ++argIndex_;
        argPos_ = 0;
    }
    const std::string& current = args_[argIndex_];
    std::string name;
    while (argPos_ < current.size() && !isBlank(static_cast<uint8_t>(current[argPos_]))) name += current[argPos_++];
    // Arguments after the name are not lost: with "@resp" and "+x", the file is read to its end
    // first, then reading resumes here with a blank and "+x".
    openResponseFile(name);
    c = ' ';
    replaceBlank_ = true;
    return true;
}

// Echoes what it reads, so the output looks as if the answers had been typed after the prompts. An
// "@" has no special meaning here, so response files do not nest.
bool CommandInput::readResponseChar(uint8_t& c) {
    FileLayer& files = files_;
    uint16_t& slot = run_.responseSlot;
    if (lastChar_ == '\n') showPrompt();
    uint16_t e = files.fileGetByte(slot, c);
    // Clearing the slot lets the same readCommandChar() call go on to the arguments or the console
    // for its character.
    if (e == FE_EOF) {
        files.fileClose(slot);
        slot = 0;
        return false;
    }
    if (e != 0) report_.fatalError("Error reading from indirect file", e);
    files.filePutByte(STDOUT_SLOT, c);
    // Carriage returns are echoed but not handed on, so a CR LF pair reaches the parser as one
    // line feed. A file that ends right after a carriage return stops the run.
    while (c == '\r') {
        if (files.fileGetByte(slot, c) != 0) report_.fatalError("internal failure", 1);
        files.filePutByte(STDOUT_SLOT, c);
    }
    return true;
}

// The last source: false means that no input is left at all, whether by end of file or by a read
// error.
bool CommandInput::readConsoleChar(uint8_t& c) {
    FileLayer& files = files_;
    if (lastChar_ == '\n') showPrompt();
    if (files.fileGetByte(STDIN_SLOT, c) != 0) return false;
    while (c == '\r')
        if (files.fileGetByte(STDIN_SLOT, c) != 0) report_.fatalError("internal failure", 1);
    if (c != '@') return true;
    // "@name" typed at the console: the name ends at a blank, a tab or the line end, each of
    // which is used up.
    do {
        if (files.fileGetByte(STDIN_SLOT, c) != 0) return false;
    } while (isBlank(c));
    std::string name;
    while (!isBlank(c) && c != '\n' && c != '\r') {
        name += static_cast<char>(c);
        // Stops at one character above the limit, which is enough for checkLength() in
        // openResponseFile() to refuse the name without reading an endless line.
        if (name.size() > NAME_LIMIT) break;
        if (files.fileGetByte(STDIN_SLOT, c) != 0) return false;
    }
    openResponseFile(name);
    c = ' ';
    replaceBlank_ = true;
    return true;
}

// Returns 0 at the end of input, so 0 can never be a character of the command.
uint8_t CommandInput::readCommandChar() {
    uint8_t c = 0;
    // A character put back by nextToken() comes before any source, so the order holds even when a
    // source has just ended.
    if (pendingChar_ != 0) {
        c = pendingChar_;
        pendingChar_ = 0;
    } else {
        bool got = false;
        if (run_.responseSlot != 0) got = readResponseChar(c);
        if (!got && argsLeft_ != 0) got = readArgsChar(c);
        if (!got && !readConsoleChar(c)) return 0;  // end of input; lastChar stays
    }
    // The blank that stands for "@name" must not hide a line start. If "@name" opened the line,
    // lastChar_ stays a line feed, and the response file's first character is preceded by the
    // prompt.
    if (replaceBlank_) {
        replaceBlank_ = false;
        if (lastChar_ != '\n') lastChar_ = c;
        return c;
    }
    lastChar_ = c;
    return c;
}

uint16_t CommandInput::nextToken() {
    // Holds one token only, with 0 for none. tokenText_ is left alone, so a name that was pushed
    // back still has its text when it is taken again.
    if (pendingToken_ != 0) {
        uint16_t kind = pendingToken_;
        pendingToken_ = 0;
        return tokenKind_ = kind;
    }
    uint8_t c;
    do c = readCommandChar();
    while (isBlank(c));
    uint16_t kind = TK_BAD;
    // Kept for the messages of tokenText() and syntaxError(); the two-character cases below set it
    // to 0 when the input ends inside them.
    badChar_ = c;
    switch (c) {
    case 0: kind = TK_BAD; break;
    case '\n': kind = TK_NEWLINE; break;
    case ',': kind = TK_COMMA; break;
    case ';': kind = TK_SEMICOLON; break;
    case ':': kind = TK_COLON; break;
    case '/': kind = TK_SLASH; break;
    case '+': kind = TK_ADD; break;
    // Continues the command only when the line feed follows at once; even a blank between them
    // makes it TK_BAD.
    case '&': {
        const uint8_t d = readCommandChar();
        kind = d == '\n' ? TK_CONTINUE : TK_BAD;
        if (d == 0) badChar_ = 0;
        break;
    }
    // Looks one character ahead: "-+" is replace and "-*" is move. Anything else is put back, so
    // "-foo" gives TK_DELETE and then the name. A blank in between also splits the pair: "- +" is
    // delete, then add.
    case '-': {
        uint8_t d = readCommandChar();
        if (d == '+') kind = TK_REPLACE;
        else if (d == '*') kind = TK_MOVE;
        else if (d == 0) { kind = TK_BAD; badChar_ = 0; }
        else { pendingChar_ = d; kind = TK_DELETE; }
        break;
    }
    // "*-" means the same move as "-*".
    case '*': {
        uint8_t d = readCommandChar();
        if (d == '-') kind = TK_MOVE;
        else if (d == 0) { kind = TK_BAD; badChar_ = 0; }
        else { pendingChar_ = d; kind = TK_EXTRACT; }
        break;
    }
    default:
        if (isNameChar(c)) {
            tokenText_.clear();
            while (isNameChar(c)) {
                tokenText_ += static_cast<char>(c);
                // Checked at every added character, so an overlong name is refused at its 64th
                // character.
                checkLength(tokenText_, "syntax error (name too long)");
                c = readCommandChar();
            }
            if (c == 0) kind = TK_BAD;
            else { pendingChar_ = c; kind = TK_NAME; }
        }
        break;
    }
    return tokenKind_ = kind;
}

// Reads [drive:]name and up to switchLimit switches of the form /name[:value], and returns how
// many it found. The token after the last part is pushed back for the caller. With a limit of 0, a
// slash is left unread for the caller to refuse.
unsigned CommandInput::parseFileSpec(std::string& destination, unsigned switchLimit) {
    if (uint16_t first = nextToken(); first != TK_NAME) syntaxError("syntax error (bad file spec)", first);
    // Copied before the next token is read, since a following name would overwrite tokenText_.
    std::string path = tokenText_;
    uint16_t kind = nextToken();
    if (kind != TK_COLON) {
        pushToken(kind);
    } else {
        // Since a colon is no name character, "c:\lib\x.lib" arrives as "c", a colon and
        // "\lib\x.lib". The part before the colon must be a single letter; 0 stands for anything
        // else and fails the test below.
        uint8_t drive = path.size() == 1 ? static_cast<uint8_t>(path[0]) : 0;
        if (!((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z'))) {
            report_.message(path + ": not a drive letter (A to Z).\r\n");
            report_.fatalError("syntax error (bad drive spec)", 1);
        }
        path = std::string(1, static_cast<char>(foldLatin(drive))) + ":";
        if (uint16_t name = nextToken(); name != TK_NAME) syntaxError("syntax error (file name expected)", name);
        path += tokenText_;
        checkLength(path, "syntax error (path too long)");
    }
    destination = path;
    unsigned switches = 0;
    while (switches < switchLimit) {
        kind = nextToken();
        if (kind != TK_SLASH) {
            pushToken(kind);
            break;
        }
        if (uint16_t name = nextToken(); name != TK_NAME) syntaxError("syntax error (switch name expected)", name);
        // There is room for one switch: with a higher limit, each would overwrite the one before.
        switchName_ = tokenText_;
        switchValue_.clear();
        kind = nextToken();
        if (kind == TK_COLON) {
            if (uint16_t value = nextToken(); value != TK_NAME) syntaxError("syntax error (switch val expected)", value);
            switchValue_ = tokenText_;
        } else {
            pushToken(kind);
        }
        ++switches;
    }
    return switches;
}

// The page size the switch asks for, as an exponent. A value below 16 is ignored (0: the page
// size of the old library, or 512); a value up to 65535 gives the largest power of two not above
// it, at most 32768, as the switch always did. A value that is no number, or one too large for
// the switch's 16 bits, is refused with words that say which, instead of being cut to 16 bits
// (65552 would give 16-byte pages, 65536 "too small").
uint16_t CommandInput::pageShiftOf(const std::string& value) {
    // Once set, tooLarge stays set, so a very long number is refused even if size wraps round. An
    // empty value leaves size at 0 and is ignored as too small.
    uint64_t size = 0;
    bool digits = true, tooLarge = false;
    for (char c : value) {
        if (c < '0' || c > '9') digits = false;
        else if ((size = size * 10 + static_cast<unsigned>(c - '0')) > 65535) tooLarge = true;
    }
    const char* wrong = !digits ? "is not a number" : tooLarge ? "is above 65535" : nullptr;
    if (wrong != nullptr) {
        report_.message(value + ": page size " + wrong + " (16, 32, 64, ..., 16384 or 32768).\r\n");
        report_.fatalError("syntax error (bad page size)", 1);
    }
    if (size < 16) {
        report_.message(value + ": align value too small--ignored\r\n");
        return 0;
    }
    // For 1000 the exponent climbs from 4 to 9, because 512 fits and 1024 does not; 65535 stops at
    // 15, which is 32768.
    uint16_t exponent = 4;
    while (exponent < 15 && (uint64_t{1} << (exponent + 1)) <= size) ++exponent;
    return exponent;
}

void CommandInput::libraryField() {
    RunState& run = run_;
    promptText_ = texts::libraryPrompt();
    field_ = "library prompt";
    unsigned switches = parseFileSpec(run.libraryPath, 1);
    // Only the last name's own dot is an extension: a dot in a folder name is not.
    if (lastNameOf(run.libraryPath).find('.') == std::string_view::npos) run.libraryPath += ".lib";
    checkLength(run.libraryPath, "syntax error (path too long)");
    // The backup's path is checked now too, before any file is opened or made.
    checkLength(backupPathFor(run.libraryPath), "syntax error (path too long)");
    run.pageShift = 0;
    if (switches != 0) {
        static constexpr std::string_view PAGESIZE = "pagesize";
        // Any beginning of "pagesize" will do, in either case: "/p:512" and "/PAGE:512" are both
        // taken.
        bool abbreviation = !switchName_.empty() && switchName_.size() <= PAGESIZE.size();
        for (size_t i = 0; abbreviation && i < switchName_.size(); ++i)
            abbreviation = foldLatin(static_cast<uint8_t>(switchName_[i])) == foldLatin(PAGESIZE[i]);
        if (!abbreviation) {
            report_.message("/" + switchName_ + ": unknown switch (the library takes /pagesize:N alone).\r\n");
            report_.fatalError("unknown switch", 1);
        }
        run.pageShift = pageShiftOf(switchValue_);
    }
    // Looks at what follows without using it up. A name alone on its line leads to the question
    // before a new library is made; when the command goes on, as in "new.lib +a", it is made
    // without asking.
    uint16_t peek = nextToken();
    pushToken(peek);
    openLibrary(peek == TK_NEWLINE);
}

void CommandInput::openLibrary(bool ask) {
    RunState& run = run_;
    FileLayer& files = files_;
    update_.followLibraryLink();
    inUse_.add(run.libraryPath);
    update_.holdLibrary();
    if (files.fileOpen(run.oldLibrarySlot, run.libraryPath, true) == 0) {
        LibraryHeader header;
        if (readLibraryHeader(files, run.oldLibrarySlot, header) != HeaderResult::Valid) {
            report_.message(run.libraryPath + ": invalid library header.\r\n");
            files.fileClose(run.oldLibrarySlot);
            run.oldLibrarySlot = 0;
            report_.fatalError("invalid library", 1);
        }
        // The old page size is kept apart from run.pageShift, which stays 0 when no switch asked
        // for a size.
        run.oldPageShift = header.pageShift;
        symbols_.setupDictionary(run.oldLibrarySlot, header.dictOffset, header.dictBlocks, header.pageShift);
        return;
    }
    run.oldLibrarySlot = 0;
    // Only a library that is not there is made anew: one that is there but cannot be read (no
    // permission, a folder, a device or a pipe by that name) would be replaced without a backup.
    if (uint16_t error = files.lastOpenError();
        error != platform::doserr::FILE_NOT_FOUND && error != platform::doserr::PATH_NOT_FOUND) {
        report_.message(run.libraryPath + ": cannot open library (" + dosErrorText(error) + ").\r\n");
        report_.fatalError("cannot open library", FE_OPEN);
    }
    inUse_.addAndLookUp(run.libraryPath);  // before the new library's work file is made beside it
    // The line feed just seen is still the last character read, so the first readCommandChar()
    // below shows this question as its prompt.
    if (ask) {
        promptText_ = texts::createQuestion();
        field_ = "question whether to create the library";
        uint8_t answer = 0;
        bool first = true;
        for (;;) {
            uint8_t c = readCommandChar();
            if (c == 0) {
                badChar_ = 0;
                syntaxError("unexpected EOF on command input", TK_BAD);
            }
            // Only the first character counts, but the line is read to its end so that the rest is
            // not taken for operations. An empty line, or anything but n or N, creates the
            // library.
            if (first) answer = c;
            first = false;
            if (c == '\n') break;
        }
        if (answer == 'n' || answer == 'N') report_.fatalError("aborted by user", 0);
    }
    symbols_.setupDictionary(0, 0, 0, 0);
    // 9 means pages of 512 bytes; it has to be settled before the new library is made.
    if (run.pageShift == 0) run.pageShift = 9;
    update_.createNewLibrary();
}

// Takes the path by value, so the ".obj" added here does not reach the caller's copy: "-+foo"
// looks up the module foo but adds foo.obj.
void CommandInput::queueAdd(std::string path) {
    if (lastNameOf(path).find('.') == std::string_view::npos) path += ".obj";
    checkLength(path, "syntax error (path too long)");
    inUse_.add(path);
    additions_.append(path);
}

void CommandInput::queueModuleOp(const std::string& path, uint16_t bits) {
    CountedName key{};
    // The dictionary key is a length byte, the name and a closing "!", which the length includes:
    // FOO becomes 4, F, O, O, !. Paths come here already limited to 63 characters, so the length
    // fits its byte.
    key[0] = static_cast<uint8_t>(path.size() + 1);
    std::memcpy(key.data() + 1, path.data(), path.size());
    key[path.size() + 1] = '!';
    int32_t position = 0;
    uint16_t status = 0;
    if (symbols_.dictLookup(key.data(), position, status) != LookupResult::Found) {
        report_.message(path + ": module not in library; ignored.\n");
        // Not an error: the command goes on, and for a replace the addition is still queued.
        return;
    }
    operations_.add(position, bits);
}

void CommandInput::operationsField() {
    RunState& run = run_;
    promptText_ = texts::operationPrompt();
    field_ = "operations prompt";
    for (;;) {
        uint16_t kind = nextToken();
        std::string spec;
        switch (kind) {
        // The next token comes from the following line, whose first character brings up the
        // operations prompt again.
        case TK_CONTINUE: break;
        case TK_NAME:
            // A bare name means add: it is pushed back so that parseFileSpec() finds it, just as
            // it would after a "+".
            pushToken(kind);
            [[fallthrough]];
        case TK_ADD:
            parseFileSpec(spec, 0);
            queueAdd(spec);
            run.libraryChanged = true;
            break;
        case TK_DELETE:
            parseFileSpec(spec, 0);
            queueModuleOp(spec, MODULE_DELETE);
            run.libraryChanged = true;
            break;
        case TK_REPLACE:
            parseFileSpec(spec, 0);
            queueModuleOp(spec, MODULE_DELETE);
            queueAdd(spec);
            run.libraryChanged = true;
            break;
        case TK_EXTRACT:
            parseFileSpec(spec, 0);
            // Extracting alone does not mark the library as changed; the other operations do.
            queueModuleOp(spec, MODULE_EXTRACT);
            break;
        case TK_MOVE:
            parseFileSpec(spec, 0);
            queueModuleOp(spec, MODULE_DELETE | MODULE_EXTRACT);
            run.libraryChanged = true;
            break;
        case TK_BAD: syntaxError("syntax error (bad input)", kind);
        default:
            // A comma, semicolon, line end or other token that is no operation ends the field and
            // is left for parseCommand() to judge.
            pushToken(kind);
            return;
        }
    }
}

void CommandInput::listingField() {
    RunState& run = run_;
    promptText_ = texts::listingPrompt();
    field_ = "listing prompt";
    uint16_t peek = nextToken();
    pushToken(peek);
    // Without a name the path stays empty, as parseCommand() cleared it.
    if (peek == TK_NAME) parseFileSpec(run.listingPath, 0);
    uint16_t kind = nextToken();
    if (kind != TK_SEMICOLON && kind != TK_NEWLINE) syntaxError("command syntax error", kind);
}

void CommandInput::parseCommand(const std::vector<std::string>& args) {
    RunState& run = run_;
    run.responseSlot = 0;
    run.libraryPath.clear();
    run.listingPath.clear();
    run.pageShift = run.oldPageShift = 0;
    run.libraryChanged = false;
    run.oldLibrarySlot = run.newLibrarySlot = 0;
    additions_.reset();
    operations_.reset();
    args_ = args;
    argsLeft_ = args_.size();
    argIndex_ = argPos_ = 0;
    pendingChar_ = 0;
    pendingToken_ = 0;
    // Counts as the start of a line, so the first character from a response file or the console is
    // preceded by a prompt.
    lastChar_ = '\n';

    libraryField();
    uint16_t kind = nextToken();
    // A semicolon ends the command here, leaving the remaining fields empty. A line end is used up
    // and the operations are read from the next line; any other token is put back as the first of
    // the operations.
    if (kind != TK_SEMICOLON) {
        if (kind != TK_NEWLINE) pushToken(kind);
        operationsField();
        kind = nextToken();
        // In "x.lib +a,out.lst;" the comma ends the operations and out.lst becomes the listing. In
        // "x.lib,out.lst;" the operations field returns at once on the same comma.
        if (kind != TK_SEMICOLON) {
            if (kind != TK_COMMA && kind != TK_NEWLINE) syntaxError("syntax error", kind);
            listingField();
        }
    }
    // The command may be complete before the response file is; whatever is left in it is not read.
    if (run.responseSlot != 0) {
        files_.fileClose(run.responseSlot);
        run.responseSlot = 0;
    }
    files_.fileFlush(STDOUT_SLOT);
}

}  // namespace librarian
