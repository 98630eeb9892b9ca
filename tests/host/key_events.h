// Key events written short, for the tests of the key parser and of what comes after it.
#pragma once
#include <string>

#include "host/key_parser.h"

namespace test {

inline host::KeyEvent named(std::string name) {
    host::KeyEvent e;
    e.kind = host::KeyKind::Named;
    e.name = std::move(name);
    return e;
}
inline host::KeyEvent text(char32_t ch) {
    host::KeyEvent e;
    e.ch = ch;
    return e;
}
inline host::KeyEvent of(host::KeyKind kind, bool right = false) {
    host::KeyEvent e;
    e.kind = kind;
    e.right = right;
    return e;
}
inline host::KeyEvent ctrl(char32_t letter) {
    host::KeyEvent e = of(host::KeyKind::Ctrl);
    e.ch = letter;
    return e;
}

}  // namespace test
