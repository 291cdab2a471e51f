#pragma once

// A test's replacement of the system-call table, undone on every way out of
// the test: `replace` installs a table and returns the one it replaced.
namespace quiblton::system {

template <class Calls, Calls (*replace)(const Calls&)>
class ScopedCalls {
 public:
  explicit ScopedCalls(const Calls& calls) : previous_(replace(calls)) {}
  ScopedCalls(const ScopedCalls&) = delete;
  ScopedCalls& operator=(const ScopedCalls&) = delete;
  ~ScopedCalls() { replace(previous_); }

 private:
  Calls previous_;
};

}  // namespace quiblton::system
