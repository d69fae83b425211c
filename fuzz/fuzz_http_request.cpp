// A request as a client sends it, byte for byte, through the status
// server's header parser (the HTTP library's, with the server's bounds)
// and the reply the server gives it: the routes, the query decoder and the
// history's window over a real history file. Nothing may crash, every
// reply is one of the statuses the server gives, and a gzip answer (any
// Accept-Encoding the client wrote) inflates whole.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <boost/asio/buffer.hpp>
#include <zlib.h>

#include "health_route.h"
#include "history_route.h"
#include "history_store.h"
#include "http_exchange.h"
#include "http_limits.h"
#include "metrics_text.h"
#include "orvo_freshair_data.h"
#include "status_json.h"

namespace {

namespace http = boost::beast::http;

// A history of two units' records, made once.
std::string MadeHistory() {
    char dir[] = "/tmp/orvo-fuzz-http-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    const std::string path = std::string(dir) + "/history.db";
    std::string error;
    auto store = HistoryStore::Open(path, HistoryStore::Access::ReadWrite, error);
    if (!store) std::abort();
    for (int i = 0; i < 400; ++i) {
        StoredRecord record;
        record.dev_id = 7 + static_cast<unsigned>(i % 2);
        record.type_id = kOrvoFreshAirRecordId;
        record.station = 1 + i % 2;
        record.epoch = EpochNow() - 3600 + i * 9;
        record.bytes.assign(sizeof(OrvoFreshAir_Data_t), static_cast<std::uint8_t>(i));
        store->AddRecord(record);
    }
    if (!store->Commit(error)) std::abort();
    return path;
}

Snapshot TwoUnits() {
    Snapshot snapshot;
    snapshot.line.device = "simulated unit on /dev/pts/1";
    for (int station : {1, 2}) {
        UnitSnapshot unit;
        unit.station = station;
        unit.dev_id = 6 + static_cast<unsigned>(station);
        unit.topic_name = "dev" + std::to_string(unit.dev_id);
        unit.state = station == 1 ? "online" : "offline";
        if (station == 1) unit.record.assign(sizeof(OrvoFreshAir_Data_t), 3);
        snapshot.units.push_back(unit);
    }
    return snapshot;
}

const http_exchange::Served& TheServer() {
    static http_exchange::Served s;
    static const bool made = [] {
        static const std::string history = MadeHistory();
        static const Snapshot snapshot = TwoUnits();
        s.routes.units = [] {
            HttpAnswer answer{200, UnitsJson(snapshot)};
            answer.headers.emplace_back("ETag", "\"fuzz-1\"");
            return answer;
        };
        s.routes.metrics = [] { return HttpAnswer{200, MetricsText(snapshot, "fuzz"), "text/plain"}; };
        s.routes.health = [] { return HealthAnswer(snapshot, std::chrono::steady_clock::now()); };
        s.routes.history = [](const std::map<std::string, std::string>& query) { return HistoryAnswer(history, query); };
        for (const http_exchange::StaticFile& f : http_exchange::kFiles)
            s.files[f.path] = {f.file[0] == '/' ? f.file : std::string(ORVO_WWW_DIR) + "/" + f.file, f.type};
        s.PackFiles();
        return true;
    }();
    (void)made;
    return s;
}

// A whole gzip stream, to its end.
bool Inflates(const std::string& packed) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    unsigned char out[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = out;
        z.avail_out = sizeof out;
        rc = inflate(&z, Z_NO_FLUSH);
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END && z.avail_in == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const http_exchange::Served& served = TheServer();
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kConnectionMemory);
    boost::beast::error_code ec;
    std::size_t used = 0;
    // As the connection reads: until the header is whole or refused; a
    // header that never ends is the client's time-out.
    while (!ec && !parser.is_header_done() && used < size) {
        const std::size_t n = parser.put(boost::asio::buffer(data + used, size - used), ec);
        if (ec == http::error::need_more) {
            ec = {};
            if (n == 0) break;
        }
        used += n;
    }
    if (!ec && !parser.is_header_done()) ec = boost::beast::error::timeout;
    const std::optional<http_exchange::HeaderReply> reply = http_exchange::ReplyToHeader(ec, parser, served);
    if (!reply) return 0;
    switch (reply->answer.status) {
        case 200: case 304: case 400: case 404: case 405: case 431: case 503: break;
        default: std::abort();
    }
    if (http_exchange::HeaderOf(reply->answer, "content-encoding") == "gzip" && !Inflates(reply->answer.body))
        std::abort();
    return 0;
}
