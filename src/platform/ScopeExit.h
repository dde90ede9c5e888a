#pragma once

#include <utility>

namespace platform {

// Runs a function when the scope ends, however it ends. For state that is
// changed for a while and must be put back (a font, a pen) even when the
// work in between throws.
template <class F> class ScopeExit
{
public:
    explicit ScopeExit(F fn) : m_fn(std::move(fn)) {}
    ~ScopeExit() { m_fn(); }
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    F m_fn;
};

} // namespace platform
