// Sets a value for the length of a scope and puts the old one back when the scope ends, also
// when an exception (a program ending) passes through it.
#pragma once

namespace machine {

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

}  // namespace machine
