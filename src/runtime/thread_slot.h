// Per-thread values made on first use: the one lifecycle every such value of the system
// goes through.
//
//   Uncreated --get()--> Constructing --make returns--> Alive --thread exit--> Destroyed
//                              \--make throws--> Uncreated (the next get() starts over)
//
// get() while Constructing (make asked for its own slot, directly or through work it ran on
// this thread) and get() while Destroyed (a destructor that runs during the thread's
// teardown) are fatal errors naming the value.
//
// Why two thread_locals: the state is trivially destructible, so it stays readable while the
// thread's destructors run; the holder that owns the value is first touched only once a
// value exists, which is when its destructor gets registered with the thread's exit. A
// thread that never makes the value registers nothing.
//
// Tag names the slot (one type per per-thread value, so that each gets thread_locals of its
// own) and gives its name for the messages: struct Tag { static constexpr const char* name =
// "key_context"; };
//
// Thread safety: each thread sees only its own slot; nothing is shared.
#pragma once
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "runtime/fatal_error.h"

namespace molvar {

enum class SlotLife : unsigned char { Uncreated, Constructing, Alive, Destroyed };

template <class T, class Tag>
class ThreadSlot {
 public:
  // The value, made by make() (returning a T) on the first call on this thread.
  template <class Make>
  static T& get(Make&& make) {
    if (value_) return *value_;
    if (life_ == SlotLife::Destroyed) fatal(std::string(Tag::name) + ": used during thread teardown");
    if (life_ == SlotLife::Constructing)
      fatal(std::string(Tag::name) + ": used while this thread's value is being made");
    life_ = SlotLife::Constructing;
    std::unique_ptr<T> made;
    try {
      made = std::make_unique<T>(std::forward<Make>(make)());
    } catch (...) {
      life_ = SlotLife::Uncreated;
      throw;
    }
    holder_.value = std::move(made);
    value_ = holder_.value.get();
    life_ = SlotLife::Alive;
    return *value_;
  }

  // The value if it is alive on this thread, else nullptr; never makes one.
  static T* if_alive() { return value_; }
  static SlotLife life() { return life_; }

 private:
  struct Holder {
    std::unique_ptr<T> value;
    ~Holder() {
      life_ = SlotLife::Destroyed;
      value_ = nullptr;
    }
  };
  static thread_local SlotLife life_;
  static thread_local T* value_;
  static thread_local Holder holder_;
};

template <class T, class Tag>
thread_local SlotLife ThreadSlot<T, Tag>::life_ = SlotLife::Uncreated;
template <class T, class Tag>
thread_local T* ThreadSlot<T, Tag>::value_ = nullptr;
template <class T, class Tag>
thread_local typename ThreadSlot<T, Tag>::Holder ThreadSlot<T, Tag>::holder_;

}  // namespace molvar
