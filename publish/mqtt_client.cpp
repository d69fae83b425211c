#include "mqtt_client.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "mosquitto_library.h"
#include "tool_log.h"

namespace {

// Loaded by the first client's start, before any call.
const MosquittoLibrary* loaded = nullptr;
const MosquittoLibrary& Mosquitto() { return *loaded; }

constexpr int kKeepAliveSeconds = 30;
constexpr const char* kClosedBeforeAnswer = "the connection was refused or closed before the broker answered";
constexpr int kQos = 1;  // what must arrive: availability, discovery, results, the will

void InitLibrary() {
    static const int once = Mosquitto().mosquitto_lib_init();
    (void)once;
}

std::string Describe(int rc) { return Mosquitto().mosquitto_strerror(rc); }

// A call's failure in words: the system's, where the library says it has one.
std::string Why(int rc, int system) {
    return rc == MOSQ_ERR_ERRNO && system != 0 ? std::strerror(system) : Describe(rc);
}

}  // namespace

std::unique_ptr<MqttClient> MqttClient::Start(const MqttSettings& settings, const std::string& client_id,
                                              const std::string& will_topic, const std::string& will_payload,
                                              std::vector<std::string> subscriptions,
                                              std::map<std::string, std::size_t> longer_payloads, std::string& error) {
    loaded = LoadMosquitto(error);
    if (loaded == nullptr) return nullptr;
    InitLibrary();
    std::unique_ptr<MqttClient> client(new MqttClient());
    client->brokers_ = settings.brokers;
    if (client->brokers_.empty()) client->brokers_.push_back({settings.url, settings.host, settings.port});
    for (const MqttBroker& broker : client->brokers_)
        client->targets_.push_back(broker.host + ":" + std::to_string(broker.port));
    client->subscriptions_ = std::move(subscriptions);
    client->longer_payloads_ = std::move(longer_payloads);
    client->client_id_ = client_id;
    client->protocol_ = settings.protocol;
    mosquitto* mosq = Mosquitto().mosquitto_new(client_id.c_str(), true, client.get());
    if (mosq == nullptr) {
        error = "mqtt: cannot make a client with the id '" + client_id + "'";
        return nullptr;
    }
    client->mosq_ = mosq;
    Mosquitto().mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, settings.protocol == 5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    auto fail = [&](const std::string& what, int rc) {
        error = "mqtt: " + what + ": " + Describe(rc);
        return nullptr;
    };
    int rc = Mosquitto().mosquitto_will_set(mosq, will_topic.c_str(), static_cast<int>(will_payload.size()), will_payload.data(),
                                kQos, true);
    if (rc != MOSQ_ERR_SUCCESS) return fail("the last will on " + will_topic, rc);
    if (!settings.username.empty()) {
        rc = Mosquitto().mosquitto_username_pw_set(mosq, settings.username.c_str(),
                                       settings.password_given ? settings.password.c_str() : nullptr);
        if (rc != MOSQ_ERR_SUCCESS) return fail("the username", rc);
    }
    if (settings.tls) {
        const bool own_ca = !settings.ca_file.empty();
        rc = Mosquitto().mosquitto_tls_set(mosq, own_ca ? settings.ca_file.c_str() : nullptr, own_ca ? nullptr : "/etc/ssl/certs",
                               nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return fail(own_ca ? "the CA file " + settings.ca_file + " cannot be used" : "TLS", rc);
        if (settings.insecure) {
            Mosquitto().mosquitto_tls_opts_set(mosq, 0, nullptr, nullptr);  // SSL_VERIFY_NONE
            Mosquitto().mosquitto_tls_insecure_set(mosq, true);
        }
    }
    Mosquitto().mosquitto_connect_callback_set(mosq, &MqttClient::Connected);
    Mosquitto().mosquitto_disconnect_callback_set(mosq, &MqttClient::Disconnected);
    Mosquitto().mosquitto_publish_callback_set(mosq, &MqttClient::Published);
    Mosquitto().mosquitto_message_callback_set(mosq, &MqttClient::Received);
    Mosquitto().mosquitto_log_callback_set(mosq, &MqttClient::Logged);
    // The network thread is ours: the library's own loop, with TLS and a
    // broker that is down, tries again without pausing and spins a core.
    Mosquitto().mosquitto_threaded_set(mosq, true);
    client->thread_ = std::thread([c = client.get()] { c->Run(); });
    return client;
}

MqttClient::~MqttClient() {
    if (mosq_ == nullptr) return;
    Mosquitto().mosquitto_disconnect(mosq_);
    Join();
    Mosquitto().mosquitto_destroy(mosq_);
}

// Connects without waiting for the broker, serves the connection in
// passes of at most a second, and after a failed connect or a lost
// connection waits 1 s, doubling to 60 s, before the next try: never a
// loop that spins, and a stop is heard within one pass.
void MqttClient::Run() {
    // A publish from the poll loop wakes the pass at once; the pass's
    // length only bounds how soon a dead connect and a stop are seen. Each
    // pass that ends costs a wake-up of this thread: ten a second were
    // a third of a quiet gateway's CPU.
    constexpr int kPassMs = 1000;
    int delay_s = 1;
    std::size_t tried = 0;  // brokers tried since the last acknowledged connect
    while (!stopping_) {
        const MqttBroker& broker = brokers_[current_];
        errno = 0;
        const int rc = Mosquitto().mosquitto_connect_async(mosq_, broker.host.c_str(), broker.port, kKeepAliveSeconds);
        const int system = errno;
        if (rc == MOSQ_ERR_SUCCESS) {
            Serve(kPassMs);
            if (stopping_) break;
            if (ever_acknowledged_.exchange(false)) {
                delay_s = 1;  // it was up: the next try at once after 1 s
                tried = 0;
            }
        } else {
            ConnectFailed(Why(rc, system));
        }
        // The next broker of the list at once; the pause once all were tried.
        ++tried;
        current_ = (current_ + 1) % brokers_.size();
        if (brokers_.size() > 1 && tried % brokers_.size() != 0) continue;
        std::unique_lock<std::mutex> lock(wake_mutex_);
        wake_.wait_for(lock, std::chrono::seconds(delay_s), [this] { return stopping_.load(); });
        delay_s = std::min(delay_s * 2, 60);
    }
}

namespace {

// A socket the other end refused or closed: the library, in the middle of
// its TLS handshake, would go on writing to it without a word.
bool SocketDead(int fd) {
    if (fd < 0) return true;
    pollfd p{fd, POLLIN | POLLOUT, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

}  // namespace

// One connection, until it is lost or the stop comes. Until the broker
// acknowledges it, a socket that died, or 10 s without the broker's
// answer, ends the try.
// Once the broker has acknowledged it, its end (a lost connection, or the
// stop's own disconnect) is the disconnect callback's to tell.
void MqttClient::Serve(int pass_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kKeepAliveSeconds / 3);
    while (!stopping_ && Mosquitto().mosquitto_loop(mosq_, pass_ms, 1) == MOSQ_ERR_SUCCESS) {
        if (connected()) continue;
        if (ever_acknowledged_) return;  // up since this try began: now lost, or stopped
        if (SocketDead(Mosquitto().mosquitto_socket(mosq_))) {
            ConnectFailed(kClosedBeforeAnswer);
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ConnectFailed("no answer from the broker within " + std::to_string(kKeepAliveSeconds / 3) + " s");
            return;
        }
    }
}

void MqttClient::Join() {
    {
        std::lock_guard<std::mutex> lock(wake_mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void MqttClient::ConnectFailed(const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A refused port is told by connect() at once or by the socket later,
    // as the loopback's timing has it; those are one outage, said once.
    constexpr std::size_t kMostReasons = 8;
    if (std::find(failures_said_.begin(), failures_said_.end(), why) != failures_said_.end()) return;
    if (failures_said_.size() == kMostReasons) return;
    failures_said_.push_back(why);
    Log(LogLevel::Warning, "mqtt: cannot connect to %s: %s; trying again, after 1 s to 60 s", target().c_str(),
        why.c_str());
}

// A broker that takes nothing (a stuck connection the keep-alive has not
// caught yet) holds at most kMostInFlight messages here; the rest wait as
// retained ones for the next connect.
void MqttClient::SendLocked(const std::string& topic, const std::string& payload, bool retain, int qos) {
    if (!connected_ || in_flight_ >= kMostInFlight) return;
    int mid = 0;
    ++in_flight_;
    if (Mosquitto().mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                          retain) != MOSQ_ERR_SUCCESS)
        --in_flight_;
}

void MqttClient::Publish(const std::string& topic, const std::string& payload, bool retain, int qos) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (retain) {
        // Into the room the topic's last message had: no allocation.
        Retained& kept = retained_[topic];
        kept.payload.assign(payload);
        kept.qos = qos;
    }
    SendLocked(topic, payload, retain, qos);
}

std::optional<int> MqttClient::PublishTracked(const std::string& topic, const std::string& payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connected_ || in_flight_ >= kMostInFlight) return std::nullopt;
    tracking_ = true;
    int mid = 0;
    ++in_flight_;
    if (Mosquitto().mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), kQos,
                                      false) != MOSQ_ERR_SUCCESS) {
        --in_flight_;
        return std::nullopt;
    }
    return mid;
}

std::vector<int> MqttClient::TakeAcknowledged() {
    std::vector<int> taken;
    std::lock_guard<std::mutex> lock(acked_mutex_);
    taken.swap(acked_);
    return taken;
}

bool MqttClient::WakeOnAcknowledged(bool wake) {
    wake_on_acks_ = wake;
    std::lock_guard<std::mutex> lock(acked_mutex_);
    return !acked_.empty();
}

std::vector<MqttMessage> MqttClient::TakeMessages() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<MqttMessage> taken = incoming_.TakeWaiting();
    has_messages_ = !incoming_.empty();
    return taken;
}

std::vector<MqttDropped> MqttClient::TakeDropped() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<MqttDropped> taken = incoming_.TakeDropped();
    has_messages_ = !incoming_.empty();
    return taken;
}

bool MqttClient::connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
}

void MqttClient::Stop(const std::string& topic, const std::string& payload, int wait_ms) {
    if (!topic.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        retained_[topic] = Retained{payload, kQos};
        int mid = 0;
        if (connected_ && Mosquitto().mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                            payload.data(), kQos, true) == MOSQ_ERR_SUCCESS)
            goodbye_mid_ = mid;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!connected_ || goodbye_mid_ < 0 || goodbye_acked_) break;
        }
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Mosquitto().mosquitto_disconnect(mosq_);
    // One pass to send the goodbye's DISCONNECT, then the thread ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(connected() ? 50 : 0));
    Join();
    Mosquitto().mosquitto_destroy(mosq_);
    mosq_ = nullptr;
}

void MqttClient::Connected(mosquitto* mosq, void* self, int rc) {
    auto* client = static_cast<MqttClient*>(self);
    if (rc != 0) {
        Log(LogLevel::Warning, "mqtt: %s refused the connection: %s", client->target().c_str(),
            Mosquitto().mosquitto_connack_string(rc));
        return;
    }
    std::lock_guard<std::mutex> lock(client->mutex_);
    Log(LogLevel::Info, "mqtt: connected to %s%s", client->target().c_str(), client->was_connected_ ? " again" : "");
    client->connected_ = true;
    client->was_connected_ = true;
    ++client->connects_;
    client->ever_acknowledged_ = true;
    client->connected_at_ = std::chrono::steady_clock::now();
    client->errors_said_ = 0;
    client->failures_said_.clear();
    client->in_flight_ = 0;
    for (const std::string& topic : client->subscriptions_) {
        int mid = 0;
        // Under MQTT 5 a retained message keeps its flag when it comes
        // live, so that a retained command is told apart whenever it comes;
        // 3.1.1 sets the flag only on what the broker held at subscribe.
        if (client->protocol_ == 5)
            Mosquitto().mosquitto_subscribe_v5(mosq, &mid, topic.c_str(), kQos, MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
        else
            Mosquitto().mosquitto_subscribe(mosq, &mid, topic.c_str(), kQos);
    }
    for (const auto& [topic, kept] : client->retained_) client->SendLocked(topic, kept.payload, true, kept.qos);
    client->Wake();  // an outbox goes on at once
}

void MqttClient::Disconnected(mosquitto*, void* self, int rc) {
    const int system = errno;
    auto* client = static_cast<MqttClient*>(self);
    std::unique_lock<std::mutex> lock(client->mutex_);
    const bool was = client->connected_;
    client->connected_ = false;
    if (rc == 0) return;
    if (was) {
        client->failures_said_.clear();
        // Dropped again and again soon after each connect: most often a
        // second client with the same id, each connect taking it from the
        // other. Said once, then quiet while it goes on.
        constexpr auto kSoon = std::chrono::seconds(10);
        constexpr int kSaidAfter = 3;
        const bool soon = std::chrono::steady_clock::now() - client->connected_at_ < kSoon;
        client->quick_drops_ = soon ? client->quick_drops_ + 1 : 0;
        if (client->quick_drops_ < kSaidAfter) {
            Log(LogLevel::Warning, "mqtt: the connection to %s was lost; trying again", client->target().c_str());
        } else if (client->quick_drops_ == kSaidAfter) {
            Log(LogLevel::Warning,
                "mqtt: %s dropped the connection %d times within %d s of connecting: is another client using the "
                "client id '%s'? Each connect takes the id from the other; give one another --mqtt-client-id",
                client->target().c_str(), kSaidAfter, static_cast<int>(kSoon.count()), client->client_id_.c_str());
        }
        return;
    }
    lock.unlock();
    client->ConnectFailed(rc == MOSQ_ERR_CONN_LOST ? kClosedBeforeAnswer : Why(rc, system));
}

// Called with the library's write lock held: it takes none of ours.
void MqttClient::Published(mosquitto*, void* self, int mid) {
    auto* client = static_cast<MqttClient*>(self);
    if (client->in_flight_ > 0) --client->in_flight_;
    if (mid == client->goodbye_mid_) client->goodbye_acked_ = true;
    if (!client->tracking_) return;
    // Bounded by what is in flight: the owner takes them every round.
    std::lock_guard<std::mutex> lock(client->acked_mutex_);
    // Every acknowledgement and write of a round or two; taken every pass
    // of the loop's wait.
    if (client->acked_.size() < 64 * static_cast<std::size_t>(kMostInFlight)) client->acked_.push_back(mid);
    if (client->wake_on_acks_) client->Wake();
}

void MqttClient::Received(mosquitto*, void* self, const mosquitto_message* message) {
    auto* client = static_cast<MqttClient*>(self);
    MqttMessage m;
    m.topic = message->topic != nullptr ? message->topic : "";
    // A huge payload is kept only in part: no command is more than a few
    // bytes, and a queue of them must not grow the process. Its owner
    // sees the whole size, and refuses it for it.
    if (message->payload != nullptr && message->payloadlen > 0) {
        m.size = static_cast<std::size_t>(message->payloadlen);
        const auto longer = client->longer_payloads_.find(m.topic);
        const std::size_t most = longer != client->longer_payloads_.end() ? longer->second : MqttMessage::kMostKeptPayload;
        m.payload.assign(static_cast<const char*>(message->payload), std::min(m.size, most));
    }
    m.retained = message->retain;
    std::lock_guard<std::mutex> lock(client->mutex_);
    client->incoming_.Keep(std::move(m));
    client->has_messages_ = true;
    client->Wake();
}


// The library's own errors (a refused TLS handshake, a broker that is not
// there) are said for the first tries, not at every one. Called with the
// library's locks held, from either thread: it takes no lock of its own.
void MqttClient::Logged(mosquitto*, void* self, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || text == nullptr) return;
    auto* client = static_cast<MqttClient*>(self);
    if (client->errors_said_++ >= 3) return;
    Log(LogLevel::Warning, "mqtt: %s: %s; trying again, after 1 s to 60 s", client->target().c_str(), text);
}
