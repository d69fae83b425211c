#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <stdexcept>

// The stack a gateway gives each of the host's threads. A driver call that
// passes on the main thread's 8 MB can still overflow there.
constexpr std::size_t kGatewayStackBytes = 192 * 1024;

// Runs `work` to its end on a new thread with the gateway's stack.
inline void RunOnGatewayStack(const std::function<void()>& work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kGatewayStackBytes);
    pthread_t thread;
    auto body = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    const int started = pthread_create(&thread, &attributes, body,
                                       const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    if (started != 0) throw std::runtime_error("cannot start a thread with the gateway's stack");
    pthread_join(thread, nullptr);
}
