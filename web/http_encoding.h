#pragma once

// The page's answers as gzip where the client takes it (a browser, and
// Prometheus's scrapes): JSON and text shrink to a fifth or less, which is
// what a page open all day costs a gateway on a slow uplink. zlib does the
// compressing.
#include <zlib.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace http_encoding {

// Below this an answer goes as it is: gzip's own header and trailer are
// 18 bytes, and a tiny answer gains nothing.
constexpr std::size_t kSmallestCompressed = 256;

inline std::string Lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

inline std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Whether an Accept-Encoding takes gzip: named (or "*") with no q=0.
inline bool AcceptsGzip(const std::string& accept_encoding) {
    bool named = false, any = false, gzip_refused = false, any_refused = false;
    std::size_t from = 0;
    while (from <= accept_encoding.size()) {
        std::size_t end = accept_encoding.find(',', from);
        if (end == std::string::npos) end = accept_encoding.size();
        const std::string item = Lowered(accept_encoding.substr(from, end - from));
        from = end + 1;
        const std::size_t semicolon = item.find(';');
        const std::string coding = Trimmed(item.substr(0, semicolon));
        bool refused = false;
        if (semicolon != std::string::npos) {
            const std::string parameter = Trimmed(item.substr(semicolon + 1));
            if (parameter.rfind("q=", 0) == 0) {
                const std::string q = Trimmed(parameter.substr(2));
                refused = !q.empty() && q.find_first_not_of("0.") == std::string::npos;
            }
        }
        if (coding == "gzip" || coding == "x-gzip") (refused ? gzip_refused : named) = true;
        if (coding == "*") (refused ? any_refused : any) = true;
    }
    if (gzip_refused) return false;
    return named || (any && !any_refused);
}

// What is worth compressing: text, JSON and scripts.
inline bool Compressible(const std::string& type) {
    return type.rfind("text/", 0) == 0 || type.rfind("application/json", 0) == 0;
}

// How hard a text is packed: the page's files once, at the start, with
// zlib's largest window (about 256 KB while it runs); each answer with a
// 4 KB window and small tables (about 32 KB), which packs the API's JSON
// and the metrics within 1 % of the largest, and keeps a worker's heap
// small.
struct Packing {
    int level, window_bits, memory_level;
};
constexpr Packing kOnce{9, 15, 8};
constexpr Packing kEachAnswer{6, 12, 5};

// `plain` as a gzip stream; false if zlib could not (out of memory), and
// the answer goes as it is.
inline bool Gzip(const std::string& plain, std::string& packed, const Packing& how) {
    z_stream z{};
    // +16: gzip's header and trailer around the deflate stream.
    if (deflateInit2(&z, how.level, Z_DEFLATED, how.window_bits + 16, how.memory_level, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    packed.resize(deflateBound(&z, static_cast<uLong>(plain.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(&packed[0]);
    z.avail_out = static_cast<uInt>(packed.size());
    const int rc = deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END;
}

}  // namespace http_encoding
