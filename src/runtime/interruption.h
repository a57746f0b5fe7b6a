// Early stops of long operations: the points between steps where an operation may end
// before its result is complete, and the exception that unwinds it.
//
// The core never talks to the interpreter. A caller that can be interrupted (the binding,
// on the thread that holds the interpreter lock) opens an InterruptibleScope with a hook;
// interruption_point() then behaves by thread:
//  - on a thread inside such a scope: asks the hook, which may run the interpreter's signal
//    handlers; when the hook answers "stop" (having recorded why), throws Interrupted;
//  - on any other thread (pool workers): throws Interrupted when the task group the thread
//    works for is being cancelled, so that work whose result is discarded anyway stops at
//    its next step. That never changes what the group's waiter sees: a cancelled group
//    reports the exception that cancelled it, and later ones are dropped.
// Operations place the points only where stopping loses nothing: before a step starts, with
// no caller-visible value half-updated and no per-thread borrow held. The point skips the
// hook while the thread's encryption generator is borrowed (HookPause), so a handler that encrypts never
// finds it taken. An operation that unwinds with Interrupted leaves its inputs unchanged and
// its outputs unmade, exactly as a FatalError does.
//
// Cost: one thread-local read when no scope is open on the thread; the hook itself is meant
// to be cheap (a flag test) when nothing is pending.
//
// Thread safety: the scope and the hook belong to the thread that opened the scope; any
// thread may call interruption_point().
#pragma once

namespace molvar {

// Thrown by interruption_point(). Not a std::exception on purpose: it is no failure to
// report, and handlers that turn failures into messages must let it pass.
struct Interrupted {};

// Answers whether the running operation must stop. Called on the scope's thread only.
using InterruptionHook = bool (*)();

// Makes the calling thread interruptible through `hook` until the scope ends; scopes nest,
// and the innermost one's hook is asked.
class InterruptibleScope {
 public:
  explicit InterruptibleScope(InterruptionHook hook);
  ~InterruptibleScope();
  InterruptibleScope(const InterruptibleScope&) = delete;
  InterruptibleScope& operator=(const InterruptibleScope&) = delete;

 private:
  InterruptionHook previous_;
};

// Throws Interrupted when the operation running on this thread must stop (see above).
void interruption_point();

// While one is alive on a thread, interruption_point() there does not ask the hook. Held by every borrow of a per-thread resource that the
// hook's handlers may want themselves, such as the encryption generator.
class HookPause {
 public:
  HookPause();
  ~HookPause();
  HookPause(const HookPause&) = delete;
  HookPause& operator=(const HookPause&) = delete;
};

}  // namespace molvar
