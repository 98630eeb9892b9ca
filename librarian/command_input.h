// The command language: characters from the arguments, response files ("@name") and the
// console, with the prompts; the tokens; and the three fields (library with its page-size
// switch, operations, listing) that fill the run's paths and its two lists.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "librarian/file_layer.h"
#include "librarian/library_update.h"
#include "librarian/op_lists.h"
#include "librarian/reporter.h"
#include "librarian/run_state.h"
#include "librarian/symbol_table.h"

namespace librarian {

inline constexpr uint16_t TK_ADD = 1, TK_DELETE = 2, TK_REPLACE = 3, TK_EXTRACT = 4, TK_MOVE = 6,
                          TK_NAME = 8, TK_CONTINUE = 0x20, TK_COMMA = 0x40, TK_SEMICOLON = 0x80,
                          TK_COLON = 0x100, TK_SLASH = 0x200, TK_NEWLINE = 0x400, TK_BAD = 0x800;

// Every name, path, switch and response file name fits a 64-byte buffer: 63 characters.
inline constexpr size_t NAME_LIMIT = 63;

class CommandInput {
public:
    // The files it names (library, response files, inputs) go into inUse; a library that does
    // not exist is created through update.
    CommandInput(FileLayer& files, Reporter& report, RunState& run, SymbolTable& symbols, AddList& additions,
                 OperationList& operations, FilesInUse& inUse, LibraryUpdate& update)
        : files_(files), report_(report), run_(run), symbols_(symbols), additions_(additions),
          operations_(operations), inUse_(inUse), update_(update) {}

    void parseCommand(const std::vector<std::string>& args);

    uint8_t readCommandChar();
    uint16_t nextToken();
    void showPrompt();

private:
    bool readArgsChar(uint8_t& c);
    bool readResponseChar(uint8_t& c);
    bool readConsoleChar(uint8_t& c);
    void openResponseFile(const std::string& name);
    void deliverAtBlank(uint8_t& c);
    void pushToken(uint16_t kind) { pendingToken_ = kind; }
    unsigned parseFileSpec(std::string& destination, unsigned switchLimit);
    void libraryField();
    uint16_t pageShiftOf(const std::string& value);
    void operationsField();
    void listingField();
    void openLibrary(bool ask);
    void queueAdd(std::string path);
    void queueModuleOp(const std::string& path, uint16_t bits);
    void checkLength(const std::string& text, const char* message);
    // Ends the run with a syntax error, after a line that says what was found instead of what
    // was expected (`kind`, the token that was read).
    [[noreturn]] void syntaxError(const char* message, uint16_t kind);
    std::string tokenText(uint16_t kind) const;

    FileLayer& files_;
    Reporter& report_;
    RunState& run_;
    SymbolTable& symbols_;
    AddList& additions_;
    OperationList& operations_;
    FilesInUse& inUse_;
    LibraryUpdate& update_;
    uint8_t pendingChar_ = 0;
    uint8_t lastChar_ = '\n';
    bool replaceBlank_ = false;  // the blank that stands for "@name"
    std::vector<std::string> args_;
    size_t argsLeft_ = 0, argIndex_ = 0, argPos_ = 0;
    std::string promptText_;
    const char* field_ = "library prompt";  // what is being answered, for a command that ends too soon
    uint8_t badChar_ = 0;            // the character of a TK_BAD token: 0 at the end of input
    uint16_t tokenKind_ = 0;
    std::string tokenText_;
    uint16_t pendingToken_ = 0;
    std::string switchName_, switchValue_;
};

}  // namespace librarian
