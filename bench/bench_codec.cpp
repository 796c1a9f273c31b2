// Encode and decode throughput of codec methods 6 (zlib) and 103 (zlib + XOR cipher + IDEA) on
// 8 MiB of log-like text, against zlib's own compress and uncompress on the same text in the same
// run. The ratios (codec time / raw zlib time) are printed at the end.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "runtime/pcodec.h"

namespace {

const size_t TextSize = 8u * 1024 * 1024;

// Lines like the technical log's: a time stamp, a few fixed phrases and varying numbers.
const std::vector<uint8_t>& LogText() {
    // Built on the first call and kept in a function-local static, so the benchmarks and main all
    // use the same bytes. Each benchmark calls this before its timed loop, so building the text is
    // never timed.
    static std::vector<uint8_t> text = [] {
        static const char* const phrases[] = {
            "VKRJ2534_PassThruIoctl() returned 0",        "Sending command packet 0x%02X with %u bytes",
            "Received response, status %u, %u bytes",     "Worker task OrvaneAppTask_ReadUserData done",
            "Connection check: device answered in %u ms", "Block statistics: %u of %u blocks free"};
        std::string s;
        s.reserve(TextSize + 256);
        // A fixed seed gives the same text, and so the same compressed sizes, on every run.
        uint32_t x = 12345;
        unsigned n = 0;
        while (s.size() < TextSize) {
            // One step of a linear congruential generator; the uint32_t arithmetic wraps modulo
            // 2^32.
            x = x * 1103515245u + 12345u;
            char line[256];
            char body[160];
            // The phrase is picked from the bits above 15, modulo the six phrases. The two numbers
            // are 0..255 and 0..4999; a phrase with fewer specifiers ignores the extra arguments,
            // and snprintf truncates at the 160-byte buffer.
            std::snprintf(body, sizeof body, phrases[(x >> 16) % 6], (x >> 8) & 0xFF, (x >> 4) % 5000);
            // n counts milliseconds and is printed as hh:mm:ss.mmm, wrapping after 24 hours; for
            // example, n = 3723004 prints [01:02:03.004].
            std::snprintf(line, sizeof line, "[%02u:%02u:%02u.%03u] %s\n", (n / 3600000) % 24,
                          (n / 60000) % 60, (n / 1000) % 60, n % 1000, body);
            // Each line moves the clock 7 to 56 ms ahead.
            n += 7 + (x >> 24) % 50;
            s += line;
        }
        // Cuts the last line short, so the text is exactly TextSize bytes.
        s.resize(TextSize);
        return std::vector<uint8_t>(s.begin(), s.end());
    }();
    return text;
}

// Returns a copy of the encoded bytes and releases the codec's buffer; an empty vector means
// encoding failed. Used by BM_Decode and for the sizes printed in main.
std::vector<uint8_t> Encoded(PCodecMethod method) {
    const std::vector<uint8_t>& text = LogText();
    uint8_t* out = nullptr;
    uint32_t n = 0;
    if (PBufferEncode(text.data(), static_cast<uint32_t>(text.size()), &out, &n, method) != 0) return {};
    std::vector<uint8_t> v(out, out + n);
    PBufferFree(out);
    return v;
}

void BM_RawZlibCompress(benchmark::State& state) {
    const std::vector<uint8_t>& text = LogText();
    // compressBound is zlib's worst-case output size, so compress always has room; the buffer is
    // allocated once, outside the timed loop.
    std::vector<uint8_t> out(compressBound(text.size()));
    for (auto _ : state) {
        // Reset each pass because compress overwrites n with the packed size.
        uLongf n = out.size();
        if (compress(out.data(), &n, text.data(), text.size()) != Z_OK)
            state.SkipWithError("compress failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}

void BM_RawZlibUncompress(benchmark::State& state) {
    const std::vector<uint8_t>& text = LogText();
    std::vector<uint8_t> packed(compressBound(text.size()));
    uLongf packedSize = packed.size();
    // Packed once, at zlib's default level, like BM_RawZlibCompress.
    compress(packed.data(), &packedSize, text.data(), text.size());
    std::vector<uint8_t> out(text.size());
    for (auto _ : state) {
        uLongf n = out.size();
        if (uncompress(out.data(), &n, packed.data(), packedSize) != Z_OK)
            state.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}

void BM_Encode(benchmark::State& state) {
    const PCodecMethod method = static_cast<PCodecMethod>(state.range(0));
    const std::vector<uint8_t>& text = LogText();
    for (auto _ : state) {
        // Here the codec allocates the output and PBufferFree releases it inside the timed loop,
        // so both are part of the measured time.
        uint8_t* out = nullptr;
        uint32_t n = 0;
        if (PBufferEncode(text.data(), static_cast<uint32_t>(text.size()), &out, &n, method) != 0)
            state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(out);
        PBufferFree(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}

void BM_Decode(benchmark::State& state) {
    const PCodecMethod method = static_cast<PCodecMethod>(state.range(0));
    // Encoded once, before timing, with the same method that will decode it.
    const std::vector<uint8_t> packed = Encoded(method);
    if (packed.empty()) {
        state.SkipWithError("encode failed");
        return;
    }
    for (auto _ : state) {
        uint8_t* out = nullptr;
        uint32_t n = 0;
        // Decoding must return exactly the original TextSize bytes to count as a success.
        if (PBufferDecode(packed.data(), static_cast<uint32_t>(packed.size()), &out, &n, method) != 0 ||
            n != TextSize)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out);
        PBufferFree(out);
    }
    // Counts the original text size, not the packed size, so decode rates can be compared with
    // BM_RawZlibUncompress.
    state.SetBytesProcessed(int64_t(state.iterations()) * LogText().size());
}

BENCHMARK(BM_RawZlibCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawZlibUncompress)->Unit(benchmark::kMillisecond);
// Each Arg registers a separate run, one per method, which main finds later by its argument.
BENCHMARK(BM_Encode)->Arg(6)->Arg(103)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Arg(6)->Arg(103)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The reporter keeps each run's time, which main reads back after the runs.
    benchutil::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const std::vector<uint8_t>& text = LogText();
    const std::vector<uint8_t> six = Encoded(6), oneOhThree = Encoded(103);
    std::printf("log-like text: %zu bytes; method 6 -> %zu bytes, method 103 -> %zu bytes\n", text.size(),
                six.size(), oneOhThree.size());
    struct Pair {
        const char* label;
        const char* measured;
        const char* args;
        const char* baseline;
    };
    const Pair pairs[] = {
        {"encode method 6 / raw zlib compress", "BM_Encode", "6", "BM_RawZlibCompress"},
        {"encode method 103 / raw zlib compress", "BM_Encode", "103", "BM_RawZlibCompress"},
        {"decode method 6 / raw zlib uncompress", "BM_Decode", "6", "BM_RawZlibUncompress"},
        {"decode method 103 / raw zlib uncompress", "BM_Decode", "103", "BM_RawZlibUncompress"},
    };
    for (const Pair& p : pairs) {
        // A time that is not positive is skipped, which avoids a division by zero and prints no
        // ratio for that pair.
        const double m = reporter.Seconds(p.measured, p.args), b = reporter.Seconds(p.baseline);
        if (m <= 0 || b <= 0) continue;
        // A ratio above 1 means the codec is slower than raw zlib. MB/s is bytes / seconds / 1e6;
        // for example, 8388608 bytes in 0.1 s give 83.9 MB/s.
        std::printf("ratio %s (time): %.3f (%.1f vs %.1f MB/s)\n", p.label, m / b, text.size() / m / 1e6,
                    text.size() / b / 1e6);
    }
    return 0;
}
