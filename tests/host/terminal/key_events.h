// Key events written short, for the tests of the key parser and of what comes after it.
#pragma once
#include <string>

#include "host/terminal/key_parser.h"

namespace test {

inline host::terminal::KeyEvent named(std::string name) {
    host::terminal::KeyEvent e;
    e.kind = host::terminal::KeyKind::Named;
    e.name = std::move(name);
    return e;
}
inline host::terminal::KeyEvent text(char32_t ch) {
    host::terminal::KeyEvent e;
    e.ch = ch;
    return e;
}
inline host::terminal::KeyEvent of(host::terminal::KeyKind kind, bool right = false) {
    host::terminal::KeyEvent e;
    e.kind = kind;
    e.right = right;
    return e;
}
inline host::terminal::KeyEvent ctrl(char32_t letter) {
    host::terminal::KeyEvent e = of(host::terminal::KeyKind::Ctrl);
    e.ch = letter;
    return e;
}

}  // namespace test
