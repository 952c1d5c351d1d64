#pragma once
// Hearing the desktop's input as it happens: raw pointer, button and key events of every
// device on a display connection of the watch's own, whichever window has the focus or
// the pointer. A program that polls the desktop's input (ddesk/global_input.hpp) on its
// frames learns from it when a frame has something new to poll, so it needs no timer.
//
// Threads: `heard` runs on the watch's thread; set_listening from any thread. The handle's
// destruction stops and joins the thread.

#include <functional>
#include <memory>

#include "doz/error.hpp"

namespace dgui {

class InputWatch {
  public:
    // Opens the connection to the display named by the environment and asks for the raw
    // events; fails without the display or without the input extension's raw events.
    static doz::Result<std::unique_ptr<InputWatch>> create(std::function<void()> heard);
    ~InputWatch();
    InputWatch(const InputWatch&) = delete;
    InputWatch& operator=(const InputWatch&) = delete;

    // While on, each batch of input events calls `heard` once; off, they are dropped.
    void set_listening(bool on);

    struct Impl;

  private:
    explicit InputWatch(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace dgui
