// DOS path helpers of the librarian: the backup name of a library, and names compared as DOS
// spells them.
#pragma once
#include <string>
#include <string_view>

namespace librarian {

// The backup name: the library path up to its first "." and ".bak".
std::string backupPathFor(const std::string& libraryPath);
// True when two DOS paths spell the same name (Latin letters without regard to case).
bool sameDosName(std::string_view a, std::string_view b);
// The last name of a DOS path: what follows its last "\\", "/" or ":".
std::string_view lastNameOf(std::string_view path);
// False only when two DOS names cannot be one name as the file system compares names: their
// lengths differ, or an ASCII byte differs other than in case. Bytes of other letters, whose
// case the file system folds as well, may agree.
bool mayBeSameName(std::string_view a, std::string_view b);

}  // namespace librarian
