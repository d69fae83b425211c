#pragma once

#include <string>

#include <mosquitto.h>
#include <mqtt_protocol.h>

// The libmosquitto calls the client makes, each named as the library names
// it.
#define ORVO_MOSQUITTO_CALLS(X)                                                                             \
    X(mosquitto_lib_init) X(mosquitto_strerror) X(mosquitto_connack_string) X(mosquitto_new)                \
    X(mosquitto_destroy) X(mosquitto_int_option) X(mosquitto_will_set) X(mosquitto_username_pw_set)         \
    X(mosquitto_tls_set) X(mosquitto_tls_opts_set) X(mosquitto_tls_insecure_set)                            \
    X(mosquitto_connect_callback_set) X(mosquitto_disconnect_callback_set) \
    X(mosquitto_publish_callback_set) X(mosquitto_message_callback_set) \
    X(mosquitto_log_callback_set) X(mosquitto_threaded_set) X(mosquitto_loop) X(mosquitto_connect_async)     \
    X(mosquitto_reconnect_async) X(mosquitto_disconnect) X(mosquitto_publish) X(mosquitto_subscribe) X(mosquitto_subscribe_v5) \
    X(mosquitto_socket)

// libmosquitto, loaded when the first client starts: a gateway that
// publishes nothing maps neither it nor the TLS libraries it brings (3 MB
// of a process that is otherwise under 8).
struct MosquittoLibrary {
#define ORVO_MOSQUITTO_MEMBER(name) decltype(&::name) name = nullptr;
    ORVO_MOSQUITTO_CALLS(ORVO_MOSQUITTO_MEMBER)
#undef ORVO_MOSQUITTO_MEMBER
};

// The library with every call found; nullptr with `error` when it cannot
// be loaded. Loaded once, and kept for the life of the process.
const MosquittoLibrary* LoadMosquitto(std::string& error);
