// The clock setter: sets the DOS clock from the stamp of its own program file, lets the
// operator set date and time with the arrow keys, and keeps the setting in that stamp.
#include <optional>
#include <string_view>

#include "platform/bios.h"
#include "platform/dos_calendar.h"
#include "platform/scan_codes.h"
#include "setclock/date_time_fields.h"
#include "setclock/prompt.h"
#include "setclock/setclock.h"

namespace setclock {
namespace {

using platform::FileStamp;
using platform::OpenAccess;

constexpr uint8_t TEXT_ATTR = 0x07;
constexpr uint8_t INTENSITY = 0x08;
constexpr uint8_t KEY_ENTER = 13;
constexpr uint8_t LAST_ROW = platform::SCREEN_ROWS - 1, COLUMNS = platform::SCREEN_COLUMNS;

enum class EditKey { Enter, Left, Right, Up, Down };

// The five fields in fields_ are the working copy between DOS and the screen: main loads them from
// the clock, editField changes them in place, and the accepted values go to the clock and then
// into the stamp.
class ClockSetter {
public:
    explicit ClockSetter(platform::Machine& pc) : pc_(pc) {}

    int main(const platform::Args& args) {
        platform::Dos& dos = pc_.dos();

        if (std::optional<FileStamp> stamp = readOwnStamp(args.programPath)) {
            // The operator edits no seconds, so these bits are set aside here and go back
            // unchanged into the stamp written at the end.
            secondsBits_ = uint16_t(platform::unpackStamp(*stamp).secondsBits);
            DateTimeFields stored = fieldsFromStamp(*stamp);
            dos.setDate(uint16_t(stored.value[YEAR]), uint8_t(stored.value[MONTH]), uint8_t(stored.value[DAY]));
            dos.setTime(uint8_t(stored.value[HOUR]), uint8_t(stored.value[MINUTE]), 0, 0);
        }
        // Reading the clock back, instead of showing the stamp's fields, gives the editor a usable
        // start when no stamp could be read or DOS refused the stored date.
        platform::DosDate date = dos.getDate();
        platform::DosTime time = dos.getTime();
        fields_.value = {int16_t(date.day), int16_t(date.month), int16_t(date.year), int16_t(time.hour),
                         int16_t(time.minute)};

        write(PROMPT);
        // The origin has to be taken between the prompt and the date, since each field's
        // columnOffset counts from here. The line feed inside the prompt restarts at column 0, so
        // the origin column doesn't depend on where the cursor stood at the start.
        platform::CursorInfo origin = pc_.bios().cursor();
        originRow_ = origin.row;
        originColumn_ = origin.column;
        write(formatAll(fields_));

        editUntilAccepted();

        // Reached only after DOS has taken the date, so a refused date is never kept in the stamp.
        writeOwnStamp(args.programPath);
        write("\n");
        return 0;
    }

private:
    std::optional<FileStamp> readOwnStamp(const std::string& path) {
        platform::Dos& dos = pc_.dos();
        platform::DosResult<uint16_t> file = dos.open(path, OpenAccess::Read);
        if (!file.ok()) return std::nullopt;
        platform::DosResult<FileStamp> stamp = dos.getFileStamp(file.value);
        // Closed before the result is looked at, so the handle is released on the failing path
        // too.
        dos.close(file.value);
        if (!stamp.ok()) return std::nullopt;
        return stamp.value;
    }

    void writeOwnStamp(const std::string& path) {
        platform::Dos& dos = pc_.dos();
        // Read access is enough because the stamp is set through the handle and no data is
        // written. If the open fails, the clock stays set and only the record for the next start
        // is lost.
        platform::DosResult<uint16_t> file = dos.open(path, OpenAccess::Read);
        if (!file.ok()) return;
        dos.setFileStamp(file.value, stampAfter(fields_, secondsBits_));
        dos.close(file.value);
    }

    void editUntilAccepted() {
        int field = DAY;
        for (;;) {
            EditKey key = editField(FieldIndex(field));
            if (key == EditKey::Left) {
                // Adding FIELD_COUNT keeps the dividend from going negative: from DAY, (0 + 5 - 1)
                // % 5 gives 4, MINUTE, where -1 % 5 would give -1.
                field = (field + FIELD_COUNT - 1) % FIELD_COUNT;
            } else if (key == EditKey::Right) {
                field = (field + 1) % FIELD_COUNT;
            } else {
                // Only Enter arrives here, as editField handles Up and Down itself. Each field is
                // limited on its own, so 31/02 can be entered; DOS then refuses the date, the bell
                // sounds and editing goes on in the same field. The time is set even then, and
                // again at the next Enter.
                platform::Dos& dos = pc_.dos();
                bool dateTaken = dos.setDate(uint16_t(fields_.value[YEAR]), uint8_t(fields_.value[MONTH]),
                                             uint8_t(fields_.value[DAY]));
                dos.setTime(uint8_t(fields_.value[HOUR]), uint8_t(fields_.value[MINUTE]), 0, 0);
                if (dateTaken) return;
                pc_.bios().teletype(0x07);
            }
        }
    }

    EditKey editField(FieldIndex field) {
        platform::Bios bios = pc_.bios();
        uint8_t column = uint8_t(originColumn_ + FIELD_TABLE[field].columnOffset);
        // A reference into fields_, so a changed value stays when the operator moves to another
        // field.
        int16_t& value = fields_.value[field];
        attr_ = TEXT_ATTR | INTENSITY;
        EditKey key;
        for (;;) {
            bios.setCursorPos(originRow_, column);
            write(formatField(field, value));
            // Writing moved the cursor past the field. Putting it back marks the field while a key
            // is awaited, and also gives the final write in the normal attribute its starting
            // place.
            bios.setCursorPos(originRow_, column);
            key = readEditKey();
            if (key == EditKey::Up) value = stepUp(field, value);
            else if (key == EditKey::Down) value = stepDown(field, value);
            else break;
        }
        attr_ = TEXT_ATTR;
        write(formatField(field, value));
        return key;
    }

    // Only Enter and the four arrows count; everything else, Escape and Ctrl+C included, is
    // read and dropped.
    EditKey readEditKey() {
        platform::Dos& dos = pc_.dos();
        for (;;) {
            uint8_t ch = dos.rawKey();
            if (ch == KEY_ENTER) return EditKey::Enter;
            if (ch != 0) continue;
            // A zero byte announces an extended key, whose scan code comes with the next read. It
            // must be read here even for keys that are ignored, or it would be taken for a
            // character.
            switch (dos.rawKey()) {
                case platform::SCAN_UP: return EditKey::Up;
                case platform::SCAN_DOWN: return EditKey::Down;
                case platform::SCAN_LEFT: return EditKey::Left;
                case platform::SCAN_RIGHT: return EditKey::Right;
                default: break;
            }
        }
    }

    // Console output at the cursor in the current attribute: every byte but the line feed is
    // drawn as its glyph; the line feed moves to the first column of the next line.
    void write(std::string_view text) {
        platform::Bios bios = pc_.bios();
        for (char c : text) {
            platform::CursorInfo at = bios.cursor();
            if (c == '\n') {
                newLine(at.row);
                continue;
            }
            // This BIOS call leaves the cursor where it is, so each character is followed by an
            // explicit move; after column 79 the text goes on in the next row.
            bios.writeCharAttr(uint8_t(c), attr_);
            if (at.column + 1 < COLUMNS) bios.setCursorPos(at.row, uint8_t(at.column + 1));
            else newLine(at.row);
        }
    }

    void newLine(uint8_t row) {
        platform::Bios bios = pc_.bios();
        if (row >= LAST_ROW) {
            // On the last row there is no row below, so the whole screen moves up by one and the
            // cursor stays on that row, now blank.
            bios.scrollUp(1, TEXT_ATTR, 0, 0, LAST_ROW, COLUMNS - 1);
            bios.setCursorPos(LAST_ROW, 0);
        } else {
            bios.setCursorPos(uint8_t(row + 1), 0);
        }
    }

    platform::Machine& pc_;
    DateTimeFields fields_;
    uint16_t secondsBits_ = 0;  // kept from the stamp read at start; 0 when none could be read
    // What write() draws with; editField brightens it to 0x0F for the field being edited and must
    // set it back before it returns.
    uint8_t attr_ = TEXT_ATTR;
    uint8_t originRow_ = 0, originColumn_ = 0;
};

}  // namespace

std::unique_ptr<platform::Program> makeProgram() { return platform::makeProgram<ClockSetter>(); }

}  // namespace setclock
